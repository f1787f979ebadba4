// The brick's instruction table: its 58 value ranges, 76 operand fields and 89 command rows,
// built once when the library loads, in that order, and read-only from then on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "blt.h"

namespace {

// One bit per mode, so a row's modes value is a mask. A command whose operand limits differ
// between the modes gets two rows with the same opcode, one P and one D. PlayToneVar is such a
// pair: opcode 0x02 takes variables 0 to 17 under P but only 0 to 9 under D.
constexpr uint32_t P = BLT_MODE_PROGRAM;
constexpr uint32_t D = BLT_MODE_DIRECT;
// For rows whose operands are the same in both modes. A row whose operand accepts var_d or var_i
// must not use it, because those two ranges have different upper limits and one row can carry only
// one of them.
constexpr uint32_t PD = BLT_MODE_PROGRAM | BLT_MODE_DIRECT;

// Every text must fit an object's own storage uncut.
constexpr bool Fits(const char* text) { return std::string_view(text).size() < BLT_TEXT_CAPACITY; }

// ---- Ranges --------------------------------------------------------------------------------

// ORDER: the rows of RANGE_ROWS.
enum RangeId : uint8_t {
    r_var_d, r_var_i, r_timer, r_cst, r_setv_cst, r_knm_cst, r_vll_cst, r_power_cst, r_wait_cst,
    r_setfb_cst, r_eventl_cst, r_setl_cst, r_setbt_cst, r_bitm_cst, r_limit_cst, r_motionrule,
    r_touchrule, r_lightrule, r_timerule, r_fxrule, r_out_status, r_rnd, r_power_rnd, r_sensor_val,
    r_touch_type, r_sensor_raw, r_knm, r_out_setup, r_sa_setup, r_counter, r_event, r_soundfb,
    r_opcode, r_pd_time, r_source, r_task, r_sub, r_rom_sub, r_uram_size, r_dir_ctrl, r_out_ctrl,
    r_out_list, r_out_ab_list, r_sys_snd, r_snd_set, r_tone_frq, r_tone_time, r_priority,
    r_rsrc_list, r_bool, r_rel_op, r_s_adr_fr, r_l_adr_fr, r_s_adr_f, r_l_adr_f, r_abs_adr,
    r_uchar, r_remote,
    RANGE_COUNT
};

// A row of plain literals from which one BltRange is built. Keeping the data in a constexpr form
// lets the static_asserts check ids and name lengths while compiling, before a BltRange exists.
struct RangeRow {
    // Repeats the row's own position. It is not passed on to BltRange and serves only the order
    // check in BuildRanges.
    RangeId id;
    const char* name;
    // Either a number within the 0 to 24 of the "source" range, or -1 for a range tied to no
    // source. Where a field lists several ranges their source numbers all differ, so a number
    // matches at most one of them: in wait_number, 0 matches var_d (0 to 17), 2 matches wait_cst
    // (1 to 32767) and 4 matches rnd (1 to 32767).
    int32_t source;
    // Both limits are inclusive, as "knm" shows with 0 to 0, which admits exactly one value. They
    // are 32 bits wide because setv_cst runs from -32768 to 65535, which no 16-bit type can hold.
    // That span covers the signed and the unsigned reading of a 16-bit operand, so -1 and 65535
    // both pass and have the same low 16 bits.
    int32_t min;
    int32_t max;
};

constexpr RangeRow RANGE_ROWS[] = {
//   id             name        source     min    max
    {r_var_d,       "var_d",         0,      0,    17},
    {r_var_i,       "var_i",         0,      0,     9},
    {r_timer,       "timer",         1,      0,     2},
    {r_cst,         "cst",           2, -32768, 32767},
    {r_setv_cst,    "setv_cst",      2, -32768, 65535},
    {r_knm_cst,     "knm_cst",       2,      0,   255},
    {r_vll_cst,     "vll_cst",       2,      0,   127},
    {r_power_cst,   "power_cst",     2,      0,     7},
    {r_wait_cst,    "wait_cst",      2,      1, 32767},
    {r_setfb_cst,   "setfb_cst",     2,      0, 32767},
    {r_eventl_cst,  "eventl_cst",    2,      1, 32767},
    {r_setl_cst,    "setl_cst",      2,      0,  1020},
    {r_setbt_cst,   "setbt_cst",     2,      1, 32767},
    {r_bitm_cst,    "bitm_cst",      2,      0, 65535},
    {r_limit_cst,   "limit_cst",     2,      0, 32767},
    {r_motionrule,  "motionrule",    2,      0,     7},
    {r_touchrule,   "touchrule",     2,      0,     4},
    {r_lightrule,   "lightrule",     2,      0,     5},
    {r_timerule,    "timerule",      2,      0,     2},
    {r_fxrule,      "fxrule",        2,      0,     4},
    {r_out_status,  "out_status",    3,      0,     2},
    {r_rnd,         "rnd",           4,      1, 32767},
    {r_power_rnd,   "power_rnd",     4,      1,     7},
    {r_sensor_val,  "sensor_val",    9,      0,     2},
    {r_touch_type,  "touch_type",   10,      0,     1},
    {r_sensor_raw,  "sensor_raw",   12,      0,     2},
    {r_knm,         "knm",          15,      0,     0},
    {r_out_setup,   "out_setup",    17,      0,     2},
    {r_sa_setup,    "sa_setup",     18,      0,     4},
    {r_counter,     "counter",      21,      0,     1},
    {r_event,       "event",        23,      0,     0},
    {r_soundfb,     "soundfb",      24,      0,     0},
    {r_opcode,      "opcode",       -1,      0,   247},
    {r_pd_time,     "pd_time",      -1,      0,   255},
    {r_source,      "source",       -1,      0,    24},
    {r_task,        "task",         -1,      0,     5},
    {r_sub,         "sub",          -1,      0,     2},
    {r_rom_sub,     "rom_sub",      -1,      0,    32},
    {r_uram_size,   "uram_size",    -1,      1,   150},
    {r_dir_ctrl,    "dir_ctrl",     -1,      0,     2},
    {r_out_ctrl,    "out_ctrl",     -1,      0,     2},
    {r_out_list,    "out_list",     -1,      1,     7},
    {r_out_ab_list, "out_ab_list",  -1,      1,     3},
    {r_sys_snd,     "sys_snd",      -1,      0,    27},
    {r_snd_set,     "snd_set",      -1,      0,     5},
    {r_tone_frq,    "tone_frq",     -1,      1, 20000},
    {r_tone_time,   "tone_time",    -1,      1,   255},
    {r_priority,    "priority",     -1,      0,     7},
    {r_rsrc_list,   "rsrc_list",    -1,      1,    15},
    {r_bool,        "bool",         -1,      0,     1},
    {r_rel_op,      "rel_op",       -1,      0,     3},
    {r_s_adr_fr,    "s_adr_fr",     -1,   -128,   127},
    {r_l_adr_fr,    "l_adr_fr",     -1, -32768, 32767},
    {r_s_adr_f,     "s_adr_f",      -1,      0,   255},
    {r_l_adr_f,     "l_adr_f",      -1,      0, 65535},
    {r_abs_adr,     "abs_adr",      -1,     64,  1087},
    {r_uchar,       "uchar",        -1,      0,   255},
    {r_remote,      "remote",       -1,      0, 65535},
};
static_assert(std::size(RANGE_ROWS) == RANGE_COUNT && RANGE_COUNT == 58);

template <size_t... I>
std::array<BltRange, sizeof...(I)> BuildRanges(std::index_sequence<I...>) {
    static_assert(((RANGE_ROWS[I].id == I) && ...), "range rows out of RangeId order");
    static_assert((Fits(RANGE_ROWS[I].name) && ...));
    return {{BltRange(RANGE_ROWS[I].name, RANGE_ROWS[I].source, RANGE_ROWS[I].min, RANGE_ROWS[I].max)...}};
}

const std::array<BltRange, RANGE_COUNT> gRanges = BuildRanges(std::make_index_sequence<RANGE_COUNT>{});

// The constant list of references a field keeps, one per field kind.
template <RangeId... Ids>
constexpr const BltRange* RANGE_LIST[] = {&gRanges[Ids]...};

// A count and a pointer travelling together, so that a field row can name its ranges in one
// expression. It owns nothing: items points at a kRangeList array, which has static storage and
// lasts as long as the program's other globals.
struct RangeList {
    int32_t count;
    const BltRange* const* items;
};

template <RangeId... Ids>
constexpr RangeList Ranges{sizeof...(Ids), RANGE_LIST<Ids...>};

// ---- Fields --------------------------------------------------------------------------------

// ORDER: the rows of FIELD_ROWS.
enum FieldId : uint8_t {
    f_opcode, f_setfwdsetrwdaltdir_dir, f_onoffdir_onofffloatbrake, f_onoffdir_motorlist,
    f_playsystemsound_number, f_oprtask_number, f_oprtimer_number, f_kntxpower_power,
    f_knpowerdowntime_time, f_deletesub_number, f_gosub_number, f_sjump_reladdress,
    f_sdecvarjumpltzero_reladdress, f_setmode_mode, f_setsound_sndenable, f_setsound_sndonoff,
    f_setsound_sndsetno, f_onoffvll_onoff, f_oprcounter_number, f_ljump_reladdress,
    f_firstbyte_source, f_ldecvarjumpltzero_reladdress, f_sendknmessage_number, f_playtonevar_time,
    f_sendvll_d_number, f_sendvll_i_number, f_setpower_motorlist, f_secondbyte_source,
    f_setpower_d_number, f_setpower_i_number, f_playtone_frequency, f_playtone_time, f_wait_number,
    f_uploadram_absaddress, f_uploadram_size, f_enteraccesscontrol_resources,
    f_enteraccesscontrol_reladdress, f_setsoundfb_d_number, f_setsoundfb_i_number,
    f_setmaxpower_d_number, f_setmaxpower_i_number, f_setlight_d_number, f_setlight_i_number,
    f_setblinktime_d_number, f_setblinktime_i_number, f_oprvar_d_varnumber, f_oprvar_i_varnumber,
    f_setvar_d_number, f_setvar_i_number, f_oprvar_d_number, f_oprvar_i_number, f_boolvar_d_number,
    f_boolvar_i_number, f_entereventcheck_number, f_directevent_number,
    f_sentereventcheck_reladdress, f_setlimit_d_number, f_setlimit_i_number, f_checkdo_relop,
    f_checkdo_number1, f_checkdo_number2, f_scheckdo_reladdress, f_lcheckdo_reladdress,
    f_lentereventcheck_reladdress, f_firstbyte, f_secondbyte, f_thirdbyte, f_fourthbyte,
    f_fifthbyte, f_setmotionrule_number, f_settouchrule_number, f_setlightrule_number,
    f_settimerule_number, f_setfxrule_number, f_priority_number, f_remote_cmd,
    FIELD_COUNT
};

// Describes where one operand sits in the bytes of a command and which values it may take. A field
// is not bound to one command: onoffdir_motorlist serves four rows, from OnOffFloat to
// SetNormSetInvAltDir, so an edit to a field row reaches every command that names it.
struct FieldRow {
    FieldId id;
    const char* name;
    // Both relative kinds include the 0x10 bit (0x50 is 0x40 + 0x10, 0x30 is 0x20 + 0x10), so a
    // test for 0x10 alone also matches them. Only the two source selectors, which have 0x08, lack
    // it.
    uint32_t flags;
    // In bits, and not always whole bytes. A source selector takes 6, which is enough for 0 to 24
    // and leaves two bits of its byte for another field.
    uint32_t width;
    // Counted from the start of the command, opcode included, so the first operand byte begins at
    // 8. In LCheckDo, firstbyte_source covers bits 8 to 13 and checkdo_relop bits 14 and 15 of the
    // same byte. Fields used together in a row must not overlap.
    uint32_t bitOffset;
    // Lists the ranges in ascending source number. A field with more than one range goes with a
    // source selector in its command row, such as firstbyte_source ahead of wait_number.
    RangeList ranges;
};

// Flags: 0x10 value, 0x08 source selector, 0x50 signed relative value, 0x30 relative value.
constexpr FieldRow FIELD_ROWS[] = {
// Columns: id, name, flags, width, bit offset, ranges in order.
    {f_opcode,                        "opcode",                        0x10,  8,  0, Ranges<r_opcode>},
    {f_setfwdsetrwdaltdir_dir,        "setfwdsetrwdaltdir_dir",        0x10,  2, 14, Ranges<r_dir_ctrl>},
    {f_onoffdir_onofffloatbrake,      "onoffdir_onofffloatbrake",      0x10,  2, 14, Ranges<r_out_ctrl>},
    {f_onoffdir_motorlist,            "onoffdir_motorlist",            0x10,  3,  8, Ranges<r_out_list>},
    {f_playsystemsound_number,        "playsystemsound_number",        0x10,  8,  8, Ranges<r_sys_snd>},
    {f_oprtask_number,                "oprtask_number",                0x10,  8,  8, Ranges<r_task>},
    {f_oprtimer_number,               "oprtimer_number",               0x10,  8,  8, Ranges<r_timer>},
    {f_kntxpower_power,               "kntxpower_power",               0x10,  1,  8, Ranges<r_bool>},
    {f_knpowerdowntime_time,          "knpowerdowntime_time",          0x10,  8,  8, Ranges<r_pd_time>},
    {f_deletesub_number,              "deletesub_number",              0x10,  8,  8, Ranges<r_sub>},
    {f_gosub_number,                  "gosub_number",                  0x10,  8,  8, Ranges<r_rom_sub>},
    {f_sjump_reladdress,              "sjump_reladdress",              0x50,  8,  8, Ranges<r_s_adr_fr>},
    {f_sdecvarjumpltzero_reladdress,  "sdecvarjumpltzero_reladdress",  0x50,  8, 16, Ranges<r_s_adr_fr>},
    {f_setmode_mode,                  "setmode_mode",                  0x10,  1, 15, Ranges<r_bool>},
    {f_setsound_sndenable,            "setsound_sndenable",            0x10,  1, 15, Ranges<r_bool>},
    {f_setsound_sndonoff,             "setsound_sndonoff",             0x10,  1, 14, Ranges<r_bool>},
    {f_setsound_sndsetno,             "setsound_sndsetno",             0x10,  3,  8, Ranges<r_snd_set>},
    {f_onoffvll_onoff,                "onoffvll_onoff",                0x10,  1, 15, Ranges<r_bool>},
    {f_oprcounter_number,             "oprcounter_number",             0x10,  8,  8, Ranges<r_counter>},
    {f_ljump_reladdress,              "ljump_reladdress",              0x50, 16,  8, Ranges<r_l_adr_fr>},
    {f_firstbyte_source,              "firstbyte_source",              0x08,  6,  8, Ranges<r_source>},
    {f_ldecvarjumpltzero_reladdress,  "ldecvarjumpltzero_reladdress",  0x50, 16, 16, Ranges<r_l_adr_fr>},
    {f_sendknmessage_number,          "sendknmessage_number",          0x10,  8, 16, Ranges<r_var_d, r_knm_cst>},
    {f_playtonevar_time,              "playtonevar_time",              0x10,  8, 16, Ranges<r_tone_time>},
    {f_sendvll_d_number,              "sendvll_d_number",              0x10,  8, 16, Ranges<r_var_d, r_vll_cst>},
    {f_sendvll_i_number,              "sendvll_i_number",              0x10,  8, 16, Ranges<r_var_i, r_vll_cst>},
    {f_setpower_motorlist,            "setpower_motorlist",            0x10,  3,  8, Ranges<r_out_ab_list>},
    {f_secondbyte_source,             "secondbyte_source",             0x08,  6, 16, Ranges<r_source>},
    {f_setpower_d_number,             "setpower_d_number",             0x10,  8, 24, Ranges<r_var_d, r_power_cst, r_power_rnd>},
    {f_setpower_i_number,             "setpower_i_number",             0x10,  8, 24, Ranges<r_var_i, r_power_cst, r_power_rnd>},
    {f_playtone_frequency,            "playtone_frequency",            0x10, 16,  8, Ranges<r_tone_frq>},
    {f_playtone_time,                 "playtone_time",                 0x10,  8, 24, Ranges<r_tone_time>},
    {f_wait_number,                   "wait_number",                   0x10, 16, 16, Ranges<r_var_d, r_wait_cst, r_rnd>},
    {f_uploadram_absaddress,          "uploadram_absaddress",          0x10, 16,  8, Ranges<r_abs_adr>},
    {f_uploadram_size,                "uploadram_size",                0x10,  8, 24, Ranges<r_uram_size>},
    {f_enteraccesscontrol_resources,  "enteraccesscontrol_resources",  0x10,  4,  8, Ranges<r_rsrc_list>},
    {f_enteraccesscontrol_reladdress, "enteraccesscontrol_reladdress", 0x50, 16, 16, Ranges<r_l_adr_fr>},
    {f_setsoundfb_d_number,           "setsoundfb_d_number",           0x10, 16, 16, Ranges<r_var_d, r_setfb_cst, r_rnd>},
    {f_setsoundfb_i_number,           "setsoundfb_i_number",           0x10, 16, 16, Ranges<r_var_i, r_setfb_cst, r_rnd>},
    {f_setmaxpower_d_number,          "setmaxpower_d_number",          0x10,  8, 24, Ranges<r_var_d, r_power_cst, r_power_rnd>},
    {f_setmaxpower_i_number,          "setmaxpower_i_number",          0x10,  8, 24, Ranges<r_var_i, r_power_cst, r_power_rnd>},
    {f_setlight_d_number,             "setlight_d_number",             0x10, 16, 16, Ranges<r_var_d, r_setl_cst>},
    {f_setlight_i_number,             "setlight_i_number",             0x10, 16, 16, Ranges<r_var_i, r_setl_cst>},
    {f_setblinktime_d_number,         "setblinktime_d_number",         0x10, 16, 16, Ranges<r_var_d, r_setbt_cst>},
    {f_setblinktime_i_number,         "setblinktime_i_number",         0x10, 16, 16, Ranges<r_var_i, r_setbt_cst>},
    {f_oprvar_d_varnumber,            "oprvar_d_varnumber",            0x10,  8,  8, Ranges<r_var_d>},
    {f_oprvar_i_varnumber,            "oprvar_i_varnumber",            0x10,  8,  8, Ranges<r_var_i>},
    {f_setvar_d_number,               "setvar_d_number",               0x10, 16, 24, Ranges<r_var_d, r_timer, r_setv_cst, r_out_status, r_rnd, r_sensor_val, r_touch_type, r_sensor_raw, r_knm, r_out_setup, r_sa_setup, r_counter, r_event, r_soundfb>},
    {f_setvar_i_number,               "setvar_i_number",               0x10, 16, 24, Ranges<r_var_i, r_timer, r_setv_cst, r_out_status, r_rnd, r_sensor_val, r_touch_type, r_sensor_raw, r_knm, r_out_setup, r_sa_setup, r_counter, r_soundfb>},
    {f_oprvar_d_number,               "oprvar_d_number",               0x10, 16, 24, Ranges<r_var_d, r_cst>},
    {f_oprvar_i_number,               "oprvar_i_number",               0x10, 16, 24, Ranges<r_var_i, r_cst>},
    {f_boolvar_d_number,              "boolvar_d_number",              0x10, 16, 24, Ranges<r_var_d, r_bitm_cst>},
    {f_boolvar_i_number,              "boolvar_i_number",              0x10, 16, 24, Ranges<r_var_i, r_bitm_cst>},
    {f_entereventcheck_number,        "entereventcheck_number",        0x10, 16, 16, Ranges<r_var_d, r_eventl_cst, r_rnd>},
    {f_directevent_number,            "directevent_number",            0x10, 16, 16, Ranges<r_eventl_cst>},
    {f_sentereventcheck_reladdress,   "sentereventcheck_reladdress",   0x50,  8, 32, Ranges<r_s_adr_fr>},
    {f_setlimit_d_number,             "setlimit_d_number",             0x10, 16, 24, Ranges<r_var_d, r_limit_cst, r_rnd>},
    {f_setlimit_i_number,             "setlimit_i_number",             0x10, 16, 24, Ranges<r_var_i, r_limit_cst, r_rnd>},
    {f_checkdo_relop,                 "checkdo_relop",                 0x10,  2, 14, Ranges<r_rel_op>},
    {f_checkdo_number1,               "checkdo_number1",               0x10, 16, 24, Ranges<r_var_d, r_timer, r_cst, r_out_status, r_sensor_val, r_touch_type, r_sensor_raw, r_knm, r_out_setup, r_sa_setup, r_counter, r_event, r_soundfb>},
    {f_checkdo_number2,               "checkdo_number2",               0x10,  8, 40, Ranges<r_var_d, r_timer, r_out_status, r_sensor_val, r_touch_type, r_sensor_raw, r_knm, r_out_setup, r_sa_setup, r_counter, r_event, r_soundfb>},
    {f_scheckdo_reladdress,           "scheckdo_reladdress",           0x30,  8, 48, Ranges<r_s_adr_f>},
    {f_lcheckdo_reladdress,           "lcheckdo_reladdress",           0x30, 16, 48, Ranges<r_l_adr_f>},
    {f_lentereventcheck_reladdress,   "lentereventcheck_reladdress",   0x50, 16, 32, Ranges<r_l_adr_fr>},
    {f_firstbyte,                     "firstbyte",                     0x10,  8,  8, Ranges<r_uchar>},
    {f_secondbyte,                    "secondbyte",                    0x10,  8, 16, Ranges<r_uchar>},
    {f_thirdbyte,                     "thirdbyte",                     0x10,  8, 24, Ranges<r_uchar>},
    {f_fourthbyte,                    "fourthbyte",                    0x10,  8, 32, Ranges<r_uchar>},
    {f_fifthbyte,                     "fifthbyte",                     0x10,  8, 40, Ranges<r_uchar>},
    {f_setmotionrule_number,          "setmotionrule_number",          0x10,  8,  8, Ranges<r_motionrule>},
    {f_settouchrule_number,           "settouchrule_number",           0x10,  8, 16, Ranges<r_touchrule>},
    {f_setlightrule_number,           "setlightrule_number",           0x10,  8, 24, Ranges<r_lightrule>},
    {f_settimerule_number,            "settimerule_number",            0x10,  8, 32, Ranges<r_timerule>},
    {f_setfxrule_number,              "setfxrule_number",              0x10,  8, 40, Ranges<r_fxrule>},
    {f_priority_number,               "priority_number",               0x10,  3,  8, Ranges<r_priority>},
    {f_remote_cmd,                    "remote_cmd",                    0x10, 16,  8, Ranges<r_remote>},
};
static_assert(std::size(FIELD_ROWS) == FIELD_COUNT && FIELD_COUNT == 76);

template <size_t... I>
std::array<BltParameter, sizeof...(I)> BuildFields(std::index_sequence<I...>) {
    static_assert(((FIELD_ROWS[I].id == I) && ...), "field rows out of FieldId order");
    static_assert((Fits(FIELD_ROWS[I].name) && ...));
    return {{BltParameter(FIELD_ROWS[I].name, FIELD_ROWS[I].flags, FIELD_ROWS[I].width,
                          FIELD_ROWS[I].bitOffset, FIELD_ROWS[I].ranges.count,
                          FIELD_ROWS[I].ranges.items)...}};
}

const std::array<BltParameter, FIELD_COUNT> gFields = BuildFields(std::make_index_sequence<FIELD_COUNT>{});

// A row's fields: the shared opcode field, then its operands in value order.
template <FieldId... Ids>
constexpr const BltParameter* PARAM_LIST[] = {&gFields[f_opcode], &gFields[Ids]...};

// The command's counterpart of RangeList, again a view of a static array that it does not own.
struct ParamList {
    uint32_t count;
    const BltParameter* const* items;
};

template <FieldId... Ids>
constexpr ParamList Params{sizeof...(Ids) + 1, PARAM_LIST<Ids...>};

// ---- Command rows --------------------------------------------------------------------------

struct CommandRow {
    // Not a unique key, since both rows of a P and D pair have the same long name.
    const char* name;
    // Can stand for different commands as well as for the two modes of one: "stop" is both
    // StopAllTasks (0x50, no operand) and StopTask (0x81, a task number). Moving such rows past
    // each other changes which one is last, and so what a lookup by mnemonic reports.
    const char* mnemonic;
    // Uses P, D or PD. In each pair that shares an opcode the P row comes first, so a lookup that
    // takes the first row with that opcode arrives at the P operands.
    uint32_t modes;
    // The highest value in the table is 0xF7, which is 247, the upper limit of the "opcode" range.
    // A row with a larger opcode would need that range raised too.
    int32_t opcode;
    // Whole command in bytes, opcode included. It has to reach the end of the last field: in
    // SetVar, setvar_d_number starts at bit 24 and is 16 wide, so it ends at bit 40, which is 5
    // bytes. It cannot be worked out from the low three opcode bits, since 0xB5, 0x85 and 0x95
    // share them but take 6, 7 and 8 bytes.
    int32_t length;
    // Text, because the entry of UploadRam, "1+B", is not a plain number. RemoteCommand and
    // InternMessage have "0".
    const char* replySize;
    // The order here is the order of the operand values, which need not be the order of the bits.
    // SCheckDo lists checkdo_number1 (bit 24) before checkdo_relop (bit 14), so sorting a row by
    // offset would assign the caller's values to the wrong fields.
    ParamList params;
};

// In table order: FindOpcode takes the first row with an opcode, FindCommand reports what the
// last row with a mnemonic says.
constexpr CommandRow COMMAND_ROWS[] = {
// Columns: long name, mnemonic, modes, opcode, bytes, reply size, fields after the opcode.
    {"KNAliveOrNot",        "ping",    D,  0x10, 1, "1",   Params<>},
    {"DeleteAllTasks",      "delt",    D,  0x40, 1, "1",   Params<>},
    {"StopAllTasks",        "stop",    PD, 0x50, 1, "1",   Params<>},
    {"KNTurnOff",           "offp",    PD, 0x60, 1, "1",   Params<>},
    {"DeleteAllSubs",       "dels",    D,  0x70, 1, "1",   Params<>},
    {"ClearKNMessage",      "msgz",    P,  0x90, 1, "1",   Params<>},
    {"ExitAccessControl",   "monax",   P,  0xA0, 1, "1",   Params<>},
    {"ExitEventCheck",      "monex",   P,  0xB0, 1, "1",   Params<>},
    {"OnOffFloat",          "out",     PD, 0x21, 2, "1",   Params<f_onoffdir_onofffloatbrake, f_onoffdir_motorlist>},
    {"PlaySystemSound",     "plays",   PD, 0x51, 2, "1",   Params<f_playsystemsound_number>},
    {"DeleteTask",          "delt",    D,  0x61, 2, "1",   Params<f_oprtask_number>},
    {"StartTask",           "start",   PD, 0x71, 2, "1",   Params<f_oprtask_number>},
    {"StopTask",            "stop",    PD, 0x81, 2, "1",   Params<f_oprtask_number>},
    {"ClearTimer",          "tmrz",    PD, 0xA1, 2, "1",   Params<f_oprtimer_number>},
    {"KNPowerDownTime",     "tout",    PD, 0xB1, 2, "1",   Params<f_knpowerdowntime_time>},
    {"DeleteSub",           "dels",    D,  0xC1, 2, "1",   Params<f_deletesub_number>},
    {"SetFwdSetRwdRewDir",  "dir",     PD, 0xE1, 2, "1",   Params<f_setfwdsetrwdaltdir_dir, f_onoffdir_motorlist>},
    {"Gosub",               "calls",   P,  0x17, 2, "1",   Params<f_gosub_number>},
    {"SJump",               "jmp",     P,  0x27, 2, "1",   Params<f_sjump_reladdress>},
    {"SetMode",             "vimbo",   D,  0x47, 2, "1",   Params<f_setmode_mode>},
    {"SetSound",            "sound",   PD, 0x57, 2, "1",   Params<f_setsound_sndenable, f_setsound_sndonoff, f_setsound_sndsetno>},
    {"ConnectDisconnect",   "gout",    PD, 0x67, 2, "1",   Params<f_onoffdir_onofffloatbrake, f_onoffdir_motorlist>},
    {"SetNormSetInvAltDir", "gdir",    PD, 0x77, 2, "1",   Params<f_setfwdsetrwdaltdir_dir, f_onoffdir_motorlist>},
    {"OnOffVLL",            "light",   PD, 0x87, 2, "1",   Params<f_onoffvll_onoff>},
    {"IncCounter",          "cnti",    PD, 0x97, 2, "1",   Params<f_oprcounter_number>},
    {"DecCounter",          "cntd",    PD, 0xA7, 2, "1",   Params<f_oprcounter_number>},
    {"ClearCounter",        "cntz",    PD, 0xB7, 2, "1",   Params<f_oprcounter_number>},
    {"LJump",               "jmpl",    P,  0x72, 3, "1",   Params<f_ljump_reladdress>},
    {"SendKNMessage",       "msg",     P,  0xB2, 3, "1",   Params<f_firstbyte_source, f_sendknmessage_number>},
    {"PlayToneVar",         "playv",   P,  0x02, 3, "1",   Params<f_oprvar_d_varnumber, f_playtonevar_time>},
    {"PlayToneVar",         "playv",   D,  0x02, 3, "1",   Params<f_oprvar_i_varnumber, f_playtonevar_time>},
    {"SendVLL",             "vll",     P,  0xE2, 3, "1",   Params<f_firstbyte_source, f_sendvll_d_number>},
    {"SendVLL",             "vll",     D,  0xE2, 3, "1",   Params<f_firstbyte_source, f_sendvll_i_number>},
    {"SetPower",            "pwr",     P,  0x13, 4, "1",   Params<f_setpower_motorlist, f_secondbyte_source, f_setpower_d_number>},
    {"SetPower",            "pwr",     D,  0x13, 4, "1",   Params<f_setpower_motorlist, f_secondbyte_source, f_setpower_i_number>},
    {"PlayTone",            "playt",   PD, 0x23, 4, "1",   Params<f_playtone_frequency, f_playtone_time>},
    {"Wait",                "wait",    P,  0x43, 4, "1",   Params<f_firstbyte_source, f_wait_number>},
    {"DirectEvent",         "event",   PD, 0x03, 4, "1",   Params<f_directevent_number>},
    {"UploadRam",           "pollm",   D,  0x63, 4, "1+B", Params<f_uploadram_absaddress, f_uploadram_size>},
    {"EnterAccessControl",  "monal",   P,  0x73, 4, "1",   Params<f_enteraccesscontrol_resources, f_enteraccesscontrol_reladdress>},
    {"SetSoundFeedback",    "setfb",   P,  0x83, 4, "1",   Params<f_firstbyte_source, f_setsoundfb_d_number>},
    {"SetSoundFeedback",    "setfb",   D,  0x83, 4, "1",   Params<f_firstbyte_source, f_setsoundfb_i_number>},
    {"SetMaxPower",         "gpwr",    P,  0xA3, 4, "1",   Params<f_setpower_motorlist, f_secondbyte_source, f_setmaxpower_d_number>},
    {"SetMaxPower",         "gpwr",    D,  0xA3, 4, "1",   Params<f_setpower_motorlist, f_secondbyte_source, f_setmaxpower_i_number>},
    {"SetLightUT",          "lsut",    P,  0xB3, 4, "1",   Params<f_firstbyte_source, f_setlight_d_number>},
    {"SetLightUT",          "lsut",    D,  0xB3, 4, "1",   Params<f_firstbyte_source, f_setlight_i_number>},
    {"SetLightLT",          "lslt",    P,  0xC3, 4, "1",   Params<f_firstbyte_source, f_setlight_d_number>},
    {"SetLightLT",          "lslt",    D,  0xC3, 4, "1",   Params<f_firstbyte_source, f_setlight_i_number>},
    {"SetLightH",           "lsh",     P,  0xD3, 4, "1",   Params<f_firstbyte_source, f_setlight_d_number>},
    {"SetLightH",           "lsh",     D,  0xD3, 4, "1",   Params<f_firstbyte_source, f_setlight_i_number>},
    {"SetBlinkTime",        "lsbt",    P,  0xE3, 4, "1",   Params<f_firstbyte_source, f_setblinktime_d_number>},
    {"SetBlinkTime",        "lsbt",    D,  0xE3, 4, "1",   Params<f_firstbyte_source, f_setblinktime_i_number>},
    {"SetVar",              "setv",    P,  0x14, 5, "1",   Params<f_oprvar_d_varnumber, f_secondbyte_source, f_setvar_d_number>},
    {"SetVar",              "setv",    D,  0x14, 5, "1",   Params<f_oprvar_i_varnumber, f_secondbyte_source, f_setvar_i_number>},
    {"SumVar",              "sumv",    P,  0x24, 5, "1",   Params<f_oprvar_d_varnumber, f_secondbyte_source, f_oprvar_d_number>},
    {"SumVar",              "sumv",    D,  0x24, 5, "1",   Params<f_oprvar_i_varnumber, f_secondbyte_source, f_oprvar_i_number>},
    {"SubVar",              "subv",    P,  0x34, 5, "1",   Params<f_oprvar_d_varnumber, f_secondbyte_source, f_oprvar_d_number>},
    {"SubVar",              "subv",    D,  0x34, 5, "1",   Params<f_oprvar_i_varnumber, f_secondbyte_source, f_oprvar_i_number>},
    {"DivVar",              "divv",    P,  0x44, 5, "1",   Params<f_oprvar_d_varnumber, f_secondbyte_source, f_oprvar_d_number>},
    {"DivVar",              "divv",    D,  0x44, 5, "1",   Params<f_oprvar_i_varnumber, f_secondbyte_source, f_oprvar_i_number>},
    {"MulVar",              "mulv",    P,  0x54, 5, "1",   Params<f_oprvar_d_varnumber, f_secondbyte_source, f_oprvar_d_number>},
    {"MulVar",              "mulv",    D,  0x54, 5, "1",   Params<f_oprvar_i_varnumber, f_secondbyte_source, f_oprvar_i_number>},
    {"SgnVar",              "sgnv",    P,  0x64, 5, "1",   Params<f_oprvar_d_varnumber, f_secondbyte_source, f_oprvar_d_number>},
    {"SgnVar",              "sgnv",    D,  0x64, 5, "1",   Params<f_oprvar_i_varnumber, f_secondbyte_source, f_oprvar_i_number>},
    {"AbsVar",              "absv",    P,  0x74, 5, "1",   Params<f_oprvar_d_varnumber, f_secondbyte_source, f_oprvar_d_number>},
    {"AbsVar",              "absv",    D,  0x74, 5, "1",   Params<f_oprvar_i_varnumber, f_secondbyte_source, f_oprvar_i_number>},
    {"AndVar",              "andv",    P,  0x84, 5, "1",   Params<f_oprvar_d_varnumber, f_secondbyte_source, f_boolvar_d_number>},
    {"AndVar",              "andv",    D,  0x84, 5, "1",   Params<f_oprvar_i_varnumber, f_secondbyte_source, f_boolvar_i_number>},
    {"OrVar",               "orv",     P,  0x94, 5, "1",   Params<f_oprvar_d_varnumber, f_secondbyte_source, f_boolvar_d_number>},
    {"OrVar",               "orv",     D,  0x94, 5, "1",   Params<f_oprvar_i_varnumber, f_secondbyte_source, f_boolvar_i_number>},
    {"SEnterEventCheck",    "mone",    P,  0xB4, 5, "1",   Params<f_firstbyte_source, f_entereventcheck_number, f_sentereventcheck_reladdress>},
    {"SetTimerLimit",       "tmrs",    P,  0xC4, 5, "1",   Params<f_oprtimer_number, f_secondbyte_source, f_setlimit_d_number>},
    {"SetTimerLimit",       "tmrs",    D,  0xC4, 5, "1",   Params<f_oprtimer_number, f_secondbyte_source, f_setlimit_i_number>},
    {"SetCounterLimit",     "cnts",    P,  0xD4, 5, "1",   Params<f_oprcounter_number, f_secondbyte_source, f_setlimit_d_number>},
    {"SetCounterLimit",     "cnts",    D,  0xD4, 5, "1",   Params<f_oprcounter_number, f_secondbyte_source, f_setlimit_i_number>},
    {"SCheckDo",            "chk",     P,  0x85, 7, "1",   Params<f_firstbyte_source, f_checkdo_number1, f_checkdo_relop, f_secondbyte_source, f_checkdo_number2, f_scheckdo_reladdress>},
    {"LCheckDo",            "chkl",    P,  0x95, 8, "1",   Params<f_firstbyte_source, f_checkdo_number1, f_checkdo_relop, f_secondbyte_source, f_checkdo_number2, f_lcheckdo_reladdress>},
    {"LEnterEventCheck",    "monel",   P,  0xB5, 6, "1",   Params<f_firstbyte_source, f_entereventcheck_number, f_lentereventcheck_reladdress>},
    {"UnlockFirmware",      "boot",    D,  0xA5, 6, "26",  Params<f_firstbyte, f_secondbyte, f_thirdbyte, f_fourthbyte, f_fifthbyte>},
    {"UnlockKerno",         "pollp",   D,  0x15, 6, "9",   Params<f_firstbyte, f_secondbyte, f_thirdbyte, f_fourthbyte, f_fifthbyte>},
    {"SetupStandAlone",     "rules",   D,  0xD5, 6, "1",   Params<f_setmotionrule_number, f_settouchrule_number, f_setlightrule_number, f_settimerule_number, f_setfxrule_number>},
    {"SetPriority",         "setp",    P,  0xD7, 2, "1",   Params<f_priority_number>},
    {"AutoCalibrateLight",  "lscal",   PD, 0xC0, 1, "1",   Params<>},
    {"SDecVarJumpLTZero",   "decvjn",  P,  0xF2, 3, "1",   Params<f_oprvar_d_varnumber, f_sdecvarjumpltzero_reladdress>},
    {"LDecVarJumpLTZero",   "decvjnl", P,  0xF3, 4, "1",   Params<f_oprvar_d_varnumber, f_ldecvarjumpltzero_reladdress>},
    {"KnTXPower",           "txs",     D,  0x31, 2, "1",   Params<f_kntxpower_power>},
    {"RemoteCommand",       "remote",  D,  0xD2, 3, "0",   Params<f_remote_cmd>},
    {"InternMessage",       "msgs",    D,  0xF7, 2, "0",   Params<f_firstbyte>},
    {"EndOfSub",            "rets",    P,  0xF6, 1, "1",   Params<>},
};
constexpr size_t COMMAND_COUNT = std::size(COMMAND_ROWS);
static_assert(COMMAND_COUNT == 89);

template <size_t... I>
std::array<BltCommand, sizeof...(I)> BuildCommands(std::index_sequence<I...>) {
    static_assert(((Fits(COMMAND_ROWS[I].name) && Fits(COMMAND_ROWS[I].mnemonic) &&
                    Fits(COMMAND_ROWS[I].replySize)) && ...));
    return {{BltCommand(COMMAND_ROWS[I].name, COMMAND_ROWS[I].mnemonic, COMMAND_ROWS[I].modes,
                        COMMAND_ROWS[I].opcode, COMMAND_ROWS[I].length, COMMAND_ROWS[I].replySize,
                        COMMAND_ROWS[I].params.count, COMMAND_ROWS[I].params.items)...}};
}

const std::array<BltCommand, COMMAND_COUNT> gCommands = BuildCommands(std::make_index_sequence<COMMAND_COUNT>{});

// Collects the addresses of the commands, not copies, because the table's constructor is given an
// array of pointers. It can be constexpr although the commands are built at load time: only their
// addresses are used, and those are constant.
template <size_t... I>
constexpr std::array<const BltCommand*, sizeof...(I)> CommandList(std::index_sequence<I...>) {
    return {&gCommands[I]...};
}

constexpr std::array<const BltCommand*, COMMAND_COUNT> COMMAND_LIST =
    CommandList(std::make_index_sequence<COMMAND_COUNT>{});

// ---- The table -----------------------------------------------------------------------------

// Nothing reads reserved1 (200) and reserved2 (1), but IsEqual compares them: they keep these values.
const BltBytecodeLookupTable gTable("vimbo", 6, 3, 20, 200, 1, COMMAND_COUNT, COMMAND_LIST.data());

constexpr int BUILD = 56;

}  // namespace

extern "C" {

// Holds an address known in advance, so it is non-null even before the tables are built. A
// non-null value therefore does not show that the table is ready: code that runs during the
// initialisation of other globals must not read through it until this file's own have been built.
const BltBytecodeLookupTable* const pvimboblt = &gTable;

// C linkage keeps the exported name unmangled, so it can be looked up by its plain name. Every
// call returns the address of the same static table, the one pvimboblt holds. The caller does not
// own it and must not delete it, and the pointer is of no use once the library is unloaded.
const BltBytecodeLookupTable* GetBlt() { return &gTable; }

int GetBuild() { return BUILD; }

}  // extern "C"
