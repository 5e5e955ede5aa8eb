// Scripted input (VARNEL_INPUT): what a user would do, as a list of events each due after a number
// of presented frames, for example
//   5:key F3; 9:key Alt+Return; 12:menu Buffering/Z Buffer; 15:resize 800x600; 20:minimize;
//   22:restore; 25:deactivate; 27:activate; 30:close; 32:click 10,20
// A menu path may name items by their place in the menu as it is when the event fires
// ("menu Devices/#3", "menu #2/#0": win32/host_events.h, ChooseMenuPath), so that a script
// follows items that appear or grey out; "click X,Y" is a left click at client coordinates.
// The frame count is the script's clock. While the application presents nothing (paused,
// minimised, inactive) every pass of its message loop that finds the queue empty counts as a frame
// too, so that a script can restore what it minimised. Events fire one at a time, when the
// application looks at an empty queue, and go through the same paths as real input
// (win32/host_events.h). An event that cannot happen is reported on stderr and skipped.
// VARNEL_WATCHDOG=SECONDS stops a run that presents no frame for that long (SIGABRT on the
// loop's thread), so that an unattended run that hangs ends with a report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32.h"

namespace varnel::win32::script {

struct Event {
    uint64_t frame = 0;
    std::string verb;  // key, menu, resize, minimize, restore, activate, deactivate, close, click
    std::string argument;
    std::string text;  // as written, for messages
};

// Parses a script; bad entries are described in `errors` and left out.
std::vector<Event> Parse(const std::string& script, std::vector<std::string>* errors);

// A key combination such as "Alt+Return" or "F3": the virtual keys in pressing order.
bool ParseKeyCombo(const std::string& text, std::vector<UINT>* keys);

// Replaces the running script (tests); the environment's script is read on first use otherwise.
void Load(const std::string& script);
// Fires the next due event, if any; true when one fired.
bool FireNext();
// Counts a pass of the message loop that found nothing to do.
void IdlePass();
// Events not fired yet.
bool Remaining();
// The script clock: presented frames plus idle passes without frames.
uint64_t Position();

}  // namespace varnel::win32::script
