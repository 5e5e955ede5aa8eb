// The cube's menu and keys, found by name by LoadMenuA and LoadAcceleratorsA. The shell merges
// the menu into its own menu bar and the keys into its accelerator table. (The texture and the
// icon are BMP files embedded by varnel_embed_resources in CMakeLists.txt.)

#include "cube.h"
#include "varnel_resources.h"

namespace {

const VarnelMenuItem cubeItems[] = {
    {"&Stop or Start Turning\tSpace", IDM_CUBE_TURN, 0, nullptr, 0},
    {"Show or Hide &Text\tF2", IDM_CUBE_TEXT, 0, nullptr, 0},
};
const VarnelMenuItem menuBar[] = {
    {"&Cube", 0, MF_POPUP, cubeItems, 2},
};

const ACCEL keys[] = {
    {FVIRTKEY, VK_SPACE, IDM_CUBE_TURN},
    {FVIRTKEY, VK_F2, IDM_CUBE_TEXT},
};

}  // namespace

VARNEL_MENU_RESOURCE("MENU", menuBar, 1);
VARNEL_ACCELERATOR_RESOURCE("ACCEL", keys, 2);
