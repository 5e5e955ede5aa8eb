// The demo's menu and accelerator resources. Linked into the program itself (not the library), so
// that their registration always runs.

#include "demo.h"
#include "varnel_resources.h"

namespace {

const VarnelMenuItem optionsItems[] = {
    {"Toggle &Help Window\tF3", IDM_TOGGLEHELP, 0, nullptr, 0},
    {"&Next Page\tF2", IDM_NEXTPAGE, 0, nullptr, 0},
    {"&Previous Page\tF1", IDM_PREVPAGE, 0, nullptr, 0},
};
const VarnelMenuItem menuBar[] = {
    {"&Options", 0, MF_POPUP, optionsItems, 3},
};

const ACCEL accelerators[] = {
    {FVIRTKEY, VK_F1, IDM_PREVPAGE},
    {FVIRTKEY, VK_F2, IDM_NEXTPAGE},
    {FVIRTKEY, VK_F3, IDM_TOGGLEHELP},
};

}  // namespace

VARNEL_MENU_RESOURCE("MENU", menuBar, 1);
VARNEL_ACCELERATOR_RESOURCE("ACCEL", accelerators, 3);
