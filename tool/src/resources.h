// Ids of the tool's dialogs, controls, icon and private messages; the other dialogs of the
// tool add theirs here.
#pragma once

#include "ui/dialog.h"

// Dialog templates and the application icon.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_VIMBOTOOL_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;

// IDOK, IDCANCEL and ID_HELP have the values Windows and MFC give them.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int ID_HELP = 57670;

// Main dialog controls.
constexpr int IDC_SINGLE_PING = 1000;
constexpr int IDC_BEACON = 1001;
constexpr int IDC_STATUS = 1002;
constexpr int IDC_DOWNLOAD = 1003;
constexpr int IDC_RUN = 1004;
constexpr int IDC_STOP = 1005;
constexpr int IDC_SENSORS = 1006;
// The direct command controls run in step: for box n from 1 to 3 the button is 1006 + n, the box
// 1033 + n and its translate button 1036 + n, so box 2 has 1008, 1035 and 1038.
constexpr int IDC_DIRECT1 = 1007;
constexpr int IDC_DIRECT2 = 1008;
constexpr int IDC_DIRECT3 = 1009;
// MakeControl builds the two touch buttons as CTouch1Button and CTouch2Button, and the program box
// as CProgramEdit.
constexpr int IDC_TOUCH1 = 1010;
constexpr int IDC_TOUCH2 = 1011;
constexpr int IDC_SEE_LIGHT = 1012;
constexpr int IDC_SEE_DARK = 1013;
constexpr int IDC_ONE_BLINK = 1014;
constexpr int IDC_TWO_BLINKS = 1015;
constexpr int IDC_INIT_UMBREL = 1021;
constexpr int IDC_OPEN = 1027;
constexpr int IDC_PROGRAM = 1032;
constexpr int IDC_TRANSLATE = 1033;
constexpr int IDC_DIRECT_BOX1 = 1034;
constexpr int IDC_DIRECT_BOX2 = 1035;
constexpr int IDC_DIRECT_BOX3 = 1036;
constexpr int IDC_TRANSLATE_DC1 = 1037;
constexpr int IDC_TRANSLATE_DC2 = 1038;
constexpr int IDC_TRANSLATE_DC3 = 1039;
constexpr int IDC_POWER = 1067;
constexpr int IDC_SAVE = 1068;
constexpr int IDC_LINE = 1069;
// IDC_SHORT and IDC_LONG are routed to OnRange with 0 and 1; the long one is checked at start-up.
constexpr int IDC_SHORT = 1070;
constexpr int IDC_LONG = 1071;
constexpr int IDC_STAND_ALONE = 1072;
constexpr int IDC_CLEAR = 1073;
constexpr int IDC_UNLOCK_FW = 1079;
constexpr int IDC_ADVANCED = 1086;
constexpr int IDC_CLOSE_UMBREL = 1087;
constexpr int IDC_BRICK_SELECTION = 1093;
constexpr int IDC_AUTO_INCLUDE = 1127;
constexpr int IDC_RESULT = 2000;
constexpr int IDC_FILE_NAME = 2001;

// The main dialog's template.
extern const ui::DialogTemplate kMainDialogTemplate;
