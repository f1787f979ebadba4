// VimboTool: drive and watch the brick, edit, assemble and download its programs.
#include "tool_app.h"

int main(int argc, char** argv) {
    CToolApp app(argc, argv);
    return app.InitInstance();
}
