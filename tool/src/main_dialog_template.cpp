// The main dialog's template: every control in tab order, rectangles in dialog units.
#include "resources.h"

namespace {

using ui::ControlKind;
using ui::ControlRow;
using enum ui::Style;

// Holds the main dialog's layout as plain data: kControls has one row per control, and
// kMainDialogTemplate joins the rows with the window's title, size and font. A row gives the
// control's id, kind, text, the caption of its group and its rectangle as left, top, width and
// height; the styles and the hidden flag may be left out. The ids tie rows to code elsewhere, as
// with IDC_STATUS, which ShowResult writes to. Row order is tab order, so moving a row changes how
// the keyboard walks the dialog even though nothing moves on screen.
constexpr ControlKind kButton = ControlKind::PushButton;
// Group boxes carry id 0 and an empty group of their own. A control names its box by caption, so
// the strings have to be kept equal: renaming "Kerno Mode" means changing the box's row and those
// of Power and Stand Alone. Boxes can also lie inside one another. "Communication Commands" runs
// from 10, 5 to 170, 210 and surrounds "Status Check", which ends at 160, 200, yet no row names
// the outer box as its group.
constexpr ControlKind kGroup = ControlKind::GroupBox;
// Five rows use this kind: the program, the three direct boxes and the translation result. They
// start with empty text, so an untouched direct box gets the empty-field message from
// OnTranslateDC. The result box alone is kReadOnly; it is 30 units high, and kVScroll is there for
// output that needs more.
constexpr ControlKind kEdit = ControlKind::Edit;
// IDC_STATUS, IDC_FILE_NAME and IDC_LINE have ids, so code can change their text; the two rows
// with id 0 are fixed captions. A caption ends just before its value begins: "Line :" covers 365
// to 383 across and IDC_LINE starts at 385, right-aligned to end at 402. A longer caption
// therefore needs its value moved as well.
constexpr ControlKind kStatic = ControlKind::Static;

// kWantReturn gives the Return key to the text as a new line. This matters because Quit is the
// default push button, which Return would otherwise press. kHScroll sets this editor apart from
// the direct boxes and lets source lines run past its 215 units of width.
constexpr uint32_t kProgramEditor = kMultiLine | kBorder | kVScroll | kHScroll | kWantReturn;
// Shared by the three direct boxes, so a style changed here changes them all. At 65 by 50 units
// they are small, and they do without the horizontal bar, which would take some of that height.
constexpr uint32_t kDirectEditor = kMultiLine | kBorder | kVScroll | kWantReturn;

// How the controls follow a window grown past the template's size: the program editor, the
// direct boxes and the result box take the room; the program's share of the extra height
// is kProgramShare, the direct boxes' the rest, and the three boxes share the extra width.
constexpr float kProgramShare = 2.0f / 3.0f;
constexpr float kThird = 1.0f / 3.0f;
constexpr ui::Follow kWithRightEdge = {1, 0, 1, 0};
constexpr ui::Follow kWider = {0, 0, 1, 0};
constexpr ui::Follow kTaller = {0, 0, 0, 1};
constexpr ui::Follow kProgramArea = {0, 0, 1, kProgramShare};
constexpr ui::Follow kBelowProgram = {0, kProgramShare, 0, kProgramShare};
constexpr ui::Follow kBelowProgramRight = {1, kProgramShare, 1, kProgramShare};
constexpr ui::Follow kDirectGroup = {0, kProgramShare, 1, 1};
constexpr ui::Follow kDirectButton1 = {0, kProgramShare, 0, kProgramShare};
constexpr ui::Follow kDirectButton2 = {kThird, kProgramShare, kThird, kProgramShare};
constexpr ui::Follow kDirectButton3 = {2 * kThird, kProgramShare, 2 * kThird, kProgramShare};
constexpr ui::Follow kDirectBox1 = {0, kProgramShare, kThird, 1};
constexpr ui::Follow kDirectBox2 = {kThird, kProgramShare, 2 * kThird, 1};
constexpr ui::Follow kDirectBox3 = {2 * kThird, kProgramShare, 1, 1};

// clang-format off
constexpr ControlRow kControls[] = {
    // id                   kind                         text                                 group                   rect              styles   hidden   follow
    {IDC_INIT_UMBREL,       kButton,                     "Init Umbrel",                       "Umbrel Stack",         {35, 35, 50, 14}},
    {IDC_CLOSE_UMBREL,      kButton,                     "Close Umbrel",                      "Umbrel Stack",         {95, 35, 50, 14}},
    {IDC_SHORT,             ControlKind::AutoRadio,      "Short",                             "Kerno Range",          {43, 83, 33, 10}, kGroupStart},
    {IDC_LONG,              ControlKind::AutoRadio,      "Long",                              "Kerno Range",          {103, 83, 32, 10}},
    {IDC_POWER,             kButton,                     "Power",                             "Kerno Mode",           {35, 125, 50, 14}},
    {IDC_STAND_ALONE,       kButton,                     "Stand Alone",                       "Kerno Mode",           {95, 125, 50, 14}},
    {IDC_SINGLE_PING,       kButton,                     "Single Ping",                       "Status Check",         {35, 175, 50, 14}},
    {IDC_BEACON,            kButton,                     "Beacon",                            "Status Check",         {95, 175, 50, 14}},
    {IDC_TOUCH1,            kButton,                     "Touch 1",                           "Phantom Events",       {440, 170, 50, 14}, kNoStyle, false, kWithRightEdge},
    {IDC_TOUCH2,            kButton,                     "Touch 2",                           "Phantom Events",       {440, 195, 50, 14}, kNoStyle, false, kWithRightEdge},
    {IDC_SEE_LIGHT,         kButton,                     "See Light",                         "Phantom Events",       {440, 220, 50, 14}, kNoStyle, false, kWithRightEdge},
    {IDC_SEE_DARK,          kButton,                     "See Dark",                          "Phantom Events",       {440, 245, 50, 14}, kNoStyle, false, kWithRightEdge},
    {IDC_ONE_BLINK,         kButton,                     "1 Blink",                           "Phantom Events",       {440, 270, 50, 14}, kNoStyle, false, kWithRightEdge},
    {IDC_TWO_BLINKS,        kButton,                     "2 Blinks",                          "Phantom Events",       {440, 295, 50, 14}, kNoStyle, false, kWithRightEdge},
    {IDC_OPEN,              kButton,                     "Open",                              "Main User Program",    {190, 35, 50, 14}},
    {IDC_SAVE,              kButton,                     "Save",                              "Main User Program",    {245, 35, 50, 14}},
    {IDC_CLEAR,             kButton,                     "Clear",                             "Main User Program",    {300, 35, 50, 14}},
    {IDC_TRANSLATE,         kButton,                     "Translate",                         "Main User Program",    {355, 35, 50, 14}},
    {IDC_PROGRAM,           kEdit,                       "",                                  "Main User Program",    {190, 65, 215, 110}, kProgramEditor, false, kProgramArea},
    {IDC_DOWNLOAD,          kButton,                     "Download",                          "Main User Program",    {190, 185, 50, 14}, kNoStyle, false, kBelowProgram},
    {IDC_RUN,               kButton,                     "Run",                               "Main User Program",    {300, 185, 50, 14}, kNoStyle, false, kBelowProgramRight},
    {IDC_STOP,              kButton,                     "Stop",                              "Main User Program",    {355, 185, 50, 14}, kNoStyle, false, kBelowProgramRight},
    {IDC_DIRECT1,           kButton,                     "Direct 1",                          "Direct User Commands", {195, 235, 49, 14}, kNoStyle, false, kDirectButton1},
    {IDC_DIRECT_BOX1,       kEdit,                       "",                                  "Direct User Commands", {190, 260, 65, 50}, kDirectEditor, false, kDirectBox1},
    {IDC_DIRECT2,           kButton,                     "Direct 2",                          "Direct User Commands", {270, 235, 49, 14}, kNoStyle, false, kDirectButton2},
    {IDC_DIRECT_BOX2,       kEdit,                       "",                                  "Direct User Commands", {265, 260, 65, 50}, kDirectEditor, false, kDirectBox2},
    {IDC_DIRECT3,           kButton,                     "Direct 3",                          "Direct User Commands", {345, 235, 50, 14}, kNoStyle, false, kDirectButton3},
    {IDC_DIRECT_BOX3,       kEdit,                       "",                                  "Direct User Commands", {340, 260, 65, 50}, kDirectEditor, false, kDirectBox3},
    {IDOK,                  ControlKind::DefPushButton,  "Quit",                              "",                     {440, 10, 50, 14}, kNoStyle, false, kWithRightEdge},
    {ID_HELP,               kButton,                     "Help",                              "",                     {440, 35, 50, 14}, kNoStyle, false, kWithRightEdge},
    {IDC_ADVANCED,          kButton,                     "Advanced...",                       "",                     {440, 60, 50, 14}, kNoStyle, false, kWithRightEdge},
    {IDC_RESULT,            kEdit,                       "",                                  "Last Translation Result", {20, 280, 140, 30}, kMultiLine | kReadOnly | kVScroll, false, kTaller},
    {0,                     kGroup,                      "Kerno Range",                       "",                     {20, 70, 140, 30}},
    {IDC_UNLOCK_FW,         kButton,                     "Unlock FW",                         "",                     {440, 105, 50, 14}, kNoStyle, true, kWithRightEdge},
    {IDC_SENSORS,           kButton,                     "Sensors...",                        "",                     {440, 95, 50, 14}, kNoStyle, true, kWithRightEdge},
    {0,                     kGroup,                      "Communication Status",              "",                     {10, 220, 160, 35}},
    {IDC_STATUS,            kStatic,                     "No activity",                       "Communication Status", {20, 236, 140, 9},  kSunken | kWordWrap},
    {0,                     kGroup,                      "Phantom Events",                    "",                     {425, 150, 80, 170}, kNoStyle, false, kWithRightEdge},
    {0,                     kGroup,                      "Umbrel Stack",                      "",                     {20, 20, 140, 40}},
    {0,                     kGroup,                      "Kerno Mode",                        "",                     {20, 110, 140, 40}},
    {0,                     kGroup,                      "Main User Program",                 "",                     {180, 5, 235, 205}, kNoStyle, false, kProgramArea},
    {IDC_FILE_NAME,         kStatic,                     "No file loaded",                    "Main User Program",    {255, 54, 75, 8}, kNoStyle, false, kWider},
    {0,                     kStatic,                     "Selected input file :",             "Main User Program",    {190, 54, 61, 8}},
    {0,                     kStatic,                     "Line :",                            "Main User Program",    {365, 54, 18, 8}, kNoStyle, false, kWithRightEdge},
    {IDC_LINE,              kStatic,                     "Static",                            "Main User Program",    {385, 54, 17, 8}, kRightAlign, false, kWithRightEdge},
    {0,                     kGroup,                      "Last Translation Result",           "",                     {10, 265, 160, 55}, kNoStyle, false, kTaller},
    {IDC_TRANSLATE_DC1,     kButton,                     "Translate DC1",                     "",                     {430, 90, 55, 14}, kNoStyle, true, kWithRightEdge},
    {IDC_TRANSLATE_DC2,     kButton,                     "Translate DC2",                     "",                     {440, 95, 55, 14}, kNoStyle, true, kWithRightEdge},
    {IDC_TRANSLATE_DC3,     kButton,                     "Translate DC3",                     "",                     {435, 100, 55, 14}, kNoStyle, true, kWithRightEdge},
    {0,                     kGroup,                      "Direct User Commands",              "",                     {180, 220, 235, 100}, kNoStyle, false, kDirectGroup},
    {IDC_BRICK_SELECTION,   ControlKind::ComboBox,       "",                                  "Kerno Selection",      {440, 125, 46, 71}, kVScroll, true, kWithRightEdge},
    {0,                     kGroup,                      "Kerno Selection",                   "",                     {430, 119, 60, 25}, kNoStyle, true, kWithRightEdge},
    {0,                     kGroup,                      "Status Check",                      "",                     {20, 160, 140, 40}},
    {0,                     kGroup,                      "Communication Commands",            "",                     {10, 5, 160, 205}},
    {IDC_AUTO_INCLUDE,      ControlKind::AutoCheck,      "Automatically Include VimboDef.h",  "Main User Program",    {190, 19, 135, 10}},
};

// Alt and a letter presses the button whose text holds it; the tooltips name the keys of the
// window; every editor and indicator has a name a screen reader says.
constexpr ui::ControlAccess kAccess[] = {
    // id                   mnemonic  tooltip                                                        name
    {IDC_INIT_UMBREL,       'I'},
    {IDC_CLOSE_UMBREL,      'U'},
    {IDC_LONG,              'L'},
    {IDC_POWER,             'W'},
    {IDC_STAND_ALONE,       'N'},
    {IDC_SINGLE_PING,       'G'},
    {IDC_BEACON,            'B'},
    {IDC_SEE_LIGHT,         'E'},
    {IDC_SEE_DARK,          'K'},
    {IDC_ONE_BLINK,         '1'},
    {IDC_TWO_BLINKS,        '2'},
    {IDC_OPEN,              'O',      "Open a program file (Ctrl+O); right-click or the Menu key for recent files"},
    {IDC_SAVE,              'S',      "Save the program under a name you choose (Ctrl+Shift+S); Ctrl+S saves it to its file"},
    {IDC_CLEAR,             'C'},
    {IDC_TRANSLATE,         'T',      "Assemble the program and show the messages (Ctrl+T)"},
    {IDC_DOWNLOAD,          'D',      "Assemble the program and send it to the Vimbo (Ctrl+Shift+D)"},
    {IDC_RUN,               'R'},
    {IDC_STOP,              'P'},
    {IDOK,                  'Q',      "Quit (Ctrl+Q)"},
    {ID_HELP,               'H',      "Open the manual (F1)"},
    {IDC_ADVANCED,          'A'},
    {IDC_AUTO_INCLUDE,      'M'},
    {IDC_PROGRAM,           0,        "",                                                            "Main User Program"},
    {IDC_DIRECT_BOX1,       0,        "",                                                            "Direct command 1"},
    {IDC_DIRECT_BOX2,       0,        "",                                                            "Direct command 2"},
    {IDC_DIRECT_BOX3,       0,        "",                                                            "Direct command 3"},
    {IDC_RESULT,            0,        "",                                                            "Last Translation Result"},
    {IDC_STATUS,            0,        "",                                                            "Communication Status"},
    {IDC_FILE_NAME,         0,        "",                                                            "Selected input file"},
    {IDC_LINE,              0,        "",                                                            "Line"},
    {IDC_BRICK_SELECTION,   0,        "",                                                            "Kerno Selection"},
};
// clang-format on

}  // namespace

const ui::DialogTemplate kMainDialogTemplate = {
    .id = IDD_VIMBOTOOL_DIALOG,
    .caption = "Vimbo Tool",
    .width = 516,
    .height = 330,
    .controls = kControls,
    .resizable = true,
    .access = kAccess,
};
