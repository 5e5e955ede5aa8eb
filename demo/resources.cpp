// The demo's menu and accelerator resources. Linked into the program itself (not the library), so
// that their registration always runs.

#include "demo.h"
#include "varnel_resources.h"

namespace {

// Each id arrives in AppWindowProc as the low word of wParam in a WM_COMMAND message, so an item
// added here needs a case there too. The text after the tab is only a label: the key itself works
// through the accelerators table, and the two must be changed together.
const VarnelMenuItem optionsItems[] = {
    {"Toggle &Help Window\tF3", IDM_TOGGLEHELP, 0, nullptr, 0},
    {"&Next Page\tF2", IDM_NEXTPAGE, 0, nullptr, 0},
    {"&Previous Page\tF1", IDM_PREVPAGE, 0, nullptr, 0},
};
// The popup entry carries no command of its own, hence id 0; choosing it just opens optionsItems.
// The 3 is the length of that array and must follow it when items are added or removed.
const VarnelMenuItem menuBar[] = {
    {"&Options", 0, MF_POPUP, optionsItems, 3},
};

// FVIRTKEY makes the second field a virtual-key code; without it VK_F1 (0x70) would be taken as
// the character 'p'. The ids are those of the menu items, so key and menu share one path.
const ACCEL accelerators[] = {
    {FVIRTKEY, VK_F1, IDM_PREVPAGE},
    {FVIRTKEY, VK_F2, IDM_NEXTPAGE},
    {FVIRTKEY, VK_F3, IDM_TOGGLEHELP},
};

}  // namespace

// SetupApplication loads the menu by this name with LoadMenuA, so the two strings must agree. The
// 1 counts the entries of menuBar, not the items inside its popup.
VARNEL_MENU_RESOURCE("MENU", menuBar, 1);
// Loaded by name with LoadAcceleratorsA in SetupApplication; the 3 must match the length of the
// table.
VARNEL_ACCELERATOR_RESOURCE("ACCEL", accelerators, 3);

// "envmap --help": the shell's options and the keys of the shell and the demo.
VARNEL_USAGE_RESOURCE(
    "The environment-mapping demo: a knot reflecting its surroundings, in a window or full screen.\n"
    "\n"
    "Options (a hyphen and the name, letters in either case):\n"
    "  -FULLSCREEN               start in full screen (640x480x16 unless a size is given)\n"
    "  -WIDTH=W -HEIGHT=H        the window's picture size, or with -FULLSCREEN the display mode\n"
    "  -BPP=16|24|32             the display mode's depth in full screen\n"
    "  -RGBDEVICE, -REFDEVICE    start on the RGB device or the reference rasterizer\n"
    "                            (default: the best hardware device)\n"
    "  -SECONDARY                start on the second DirectDraw driver (with -FULLSCREEN)\n"
    "  -BUFFER=1|2|3             single, double or triple buffering\n"
    "  -DEPTH=16|24|32           the Z-buffer depth to prefer\n"
    "  -STENCIL=1|2|4|8          the stencil depth to prefer\n"
    "  -NOMEMORYCHECK            do not limit modes and buffers by the card's memory\n"
    "  -CAPTURE=N                save the picture after frame N\n"
    "  -CAPTURE_DIR=DIR          where captures go (quote a directory with blanks or hyphens:\n"
    "                            -CAPTURE_DIR=\"my-shots\")\n"
    "  -AUTOKILL                 end after 20 frames (exit status 43, the program's 555)\n"
    "  -AUTOKILL_TIME=N          end after N frames\n"
    "  -SETTING=N                kept for the application; the demo ignores it\n"
    "\n"
    "Keys:\n"
    "  F1, F2                    previous and next page of the help window\n"
    "  F3                        show or hide the help window\n"
    "  F4                        wait for the vertical blank or not\n"
    "  F5                        Z-buffer on or off\n"
    "  F6                        clear the picture before each frame or not\n"
    "  F12                       save the picture as Screen00.bmp, Screen01.bmp, ...\n"
    "  Tab                       write the mode, Z-buffer, buffering and frame rate on the debug output\n"
    "  Alt+Enter                 full screen or window\n"
    "  Esc, Alt+F4               quit\n"
    "\n"
    "Menus: File, Devices, Buffering, Modes and Options choose the driver, device, display mode,\n"
    "buffering and Z-buffer; Alt and the underlined letter open them from the keyboard.\n");
