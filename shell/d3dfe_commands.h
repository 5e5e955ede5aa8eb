// The shell's command identifiers: the WM_COMMAND values of its menu items and keys. The base
// identifiers of the table-driven items (drivers, devices, Z formats, modes) are followed by one
// identifier per row of the enumeration tables, so an identifier stays tied to its row even when
// the menu leaves the row out. Identifiers outside these ranges belong to the application.
#pragma once

#define IDM_EXIT 19802           // Escape, File/Exit: end the run
#define IDM_SCREENCAPTURE 19803  // F12, File/Screen capture
#define IDM_INFO 19804           // Tab: status line to the debugger output

#define IDM_DRIVER 29810         // + driver index, 29810 to 29814
#define IDM_DEVICE 29820         // + device index, 29820 to 29829

#define IDM_VSYNC 39805          // F4: toggle waiting for the vertical blank
#define IDM_ZBUFFER 39810        // F5: toggle the Z-buffer
#define IDM_ZFORMAT 39811        // + Z-format index, 39811 to 39818
#define IDM_SINGLEBUFFER 39820   // buffering mode = identifier - 39819
#define IDM_DOUBLEBUFFER 39821
#define IDM_TRIPLEBUFFER 39822
#define IDM_CLEAR 39823          // F6: toggle the clear of the render target

#define IDM_FULLSCREEN 49809     // Alt+Enter: toggle full screen
#define IDM_MODE 49810           // + display-mode index, 49810 to 49861

// The application's own commands should stay clear of these ranges.
