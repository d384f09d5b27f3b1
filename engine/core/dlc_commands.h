#pragma once
// The developer commands dlc.mount, dlc.unmount and dlc.list.
//
// Engine::Initialize registers them once, handing a function that returns the
// engine's DlcMountManager (or null while there is none); the handlers call it
// on every use, so they follow the manager's creation and destruction.

#include <functional>

namespace vexa::core {

class ConsoleSystem;
class DlcMountManager;

void RegisterDlcCommands(ConsoleSystem& console, std::function<DlcMountManager*()> manager);

}  // namespace vexa::core
