// The tools' link to one brick over a communication session: detect, connect, single
// commands as opcode plus data; and the set-up of port, protocol, session and link.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "krncomm.h"  // KRN_COMMANDRECORD, IKrnSession, KrnDeviceInfo, result codes

// Brick kinds: they choose the protocol and the unlock key.
constexpr int32_t BRICK_TOLM = 0;
constexpr int32_t BRICK_DAXTRON = 1;
constexpr int32_t BRICK_VIMBO = 2;

// The brick's UnlockFirmware command and the length of the text it answers with.
constexpr unsigned char kUnlockOpcode = 0xA5;
constexpr uint32_t kUnlockReplyLength = 26;

// A command record made by the tools. The communication library may keep one handed to it
// (Execute answering KRNOK_PENDING) and deletes it later through the virtual destructor,
// which frees the command bytes the record owns.
class CCommandRecord : public KRN_COMMANDRECORD {
public:
    CCommandRecord();
    ~CCommandRecord() override;

    // Takes over bytes as the command; length is their number.
    void OwnCommand(std::unique_ptr<unsigned char[]> bytes, uint32_t length);

private:
    std::unique_ptr<unsigned char[]> m_command;
};

class CBrickLink {
public:
    // Attaches session (which may be null: every operation then fails).
    explicit CBrickLink(IKrnSession* session);
    CBrickLink(const CBrickLink&) = delete;
    CBrickLink& operator=(const CBrickLink&) = delete;
    virtual ~CBrickLink();

    // Uses session from now on, holding one reference to it.
    virtual KRNRESULT Attach(IKrnSession* session);
    // Finds the first device that opens, remembers it and closes it again.
    virtual KRNRESULT Detect();
    virtual KRNRESULT ConnectTo(const KrnDeviceInfo* device);
    // Opens the device found by Detect.
    virtual KRNRESULT Connect();
    virtual KRNRESULT Disconnect();
    virtual KRNRESULT Configure(int32_t a, int32_t b);
    // Sends opcode followed by length bytes of data; replyLength is the number of bytes
    // the brick answers with, which land in reply when a buffer is given.
    virtual KRNRESULT SendCommand(unsigned char opcode, const void* data, uint32_t length,
                                  void* reply, uint32_t replyLength);

    // What the last OpenDevice of Detect, Connect or ConnectTo answered (KRNOK before any):
    // why a failed Detect found nothing, which its own result, the end of the search, hides.
    KRNRESULT LastOpenResult() const { return m_lastOpen; }

private:
    KRNRESULT Open();

    IKrnSession* m_session = nullptr;
    KrnDeviceInfo m_device = {};
    KRNRESULT m_lastOpen = KRNOK;
};

// The protocol create function for a brick kind: radio for BRICK_DAXTRON, IR otherwise.
using ProtocolCreate = IKrnProtocol* (*)(IKrnPort*);
ProtocolCreate ProtocolFor(int32_t brickType);

// Port, protocol for brickType and session on them; null when any of them cannot be made.
// The caller owns the one reference returned. The link reads its settings through the kit's
// reader, and may open the virtual brick inside the process ("sim").
IKrnSession* CreateSession(int32_t brickType);

// The unlock key for a brick kind from the settings: the 4-character key for BRICK_TOLM and
// BRICK_VIMBO, the 26-character phrase for BRICK_DAXTRON; nothing when the setting is not that
// many printable ASCII characters. Never print it.
std::optional<std::string> UnlockKey(int32_t brickType);

// The setting UnlockKey reads for brickType and the length it must have, for messages that
// name the setting (never its value).
struct KeySetting {
    std::string_view name;
    size_t length;
};
KeySetting UnlockKeySetting(int32_t brickType);

// The five key bytes of UnlockKerno from VIMBO_KERNO_KEY ("1,3,5,7,11"); nothing when the
// setting is not five numbers from 0 to 255 separated by commas.
std::optional<std::array<uint8_t, 5>> KernoKey();

// The GUI's one open link, or null.
extern IKrnSession* g_pSession;
extern CBrickLink* g_pLink;

// Replaces any earlier link by a new session and link for brickType, detects and connects.
// On failure nothing is left behind: g_pSession and g_pLink are null.
bool InitLink(int32_t brickType);
void CloseLink();
// Sends the firmware unlock with the key of brickType through g_pLink; KRN_ERR_BADPARM, and
// nothing sent, when the key setting is not well formed.
KRNRESULT UnlockBrick(int32_t brickType);
