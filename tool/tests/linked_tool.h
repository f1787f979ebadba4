// The main dialog on the virtual brick, once its start-up has opened and unlocked the link.
#pragma once

#include <QPushButton>

#include "brick_fixture.h"
#include "tool_dlg.h"
#include "ui/testing.h"

struct LinkedTool {
    BrickOnPty brick;
    ui::ScriptedPrompter prompter;
    CToolDlg tool;
    bool up = false;
    LinkedTool() {
        tool.show();
        up = ui::WaitFor([&] { return !tool.Busy() && tool.FirmwareUnlocked(); });
    }
};

// Clicks a button and waits until what it sent to the brick has been answered.
inline void Click(const ui::Dialog& dialog, int id) {
    dialog.ControlAs<QPushButton>(id)->click();
    ui::WaitFor([] { return g_pMainDlg == nullptr || !g_pMainDlg->Busy(); });
}
