#pragma once
// The "loc" and "datatable" developer commands.
//
//   loc | locales | set <locale> | lookup <key>
//   datatable | dump <name> | get <name> <row> <col>
//
// Engine::Initialize registers them once. `onLocaleChanged` runs after
// "loc set" so the engine can let its top screen rebuild its texts; it may be
// empty. Main thread only.

#include <functional>

namespace vexa::core {

void RegisterLocalizationCommand(std::function<void()> onLocaleChanged);
void RegisterDataTableCommand();

}  // namespace vexa::core
