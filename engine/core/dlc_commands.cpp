/*
 * Registers the three dlc console commands. Each handler first calls the supplied function to get
 * the current manager, and answers "no DLC mount manager" when the function is empty or returns
 * null. Handlers return their reply text, which covers usage mistakes, read or parse failures and
 * refused mounts or unmounts. Arguments beyond the ones a command uses are ignored.
 */
#include "engine/core/dlc_commands.h"

#include <span>
#include <string>
#include <vector>

#include "engine/core/console_system.h"
#include "engine/core/delta_pak.h"
#include "engine/core/dlc_mounts.h"
#include "engine/core/platform.h"

namespace vexa::core {

void RegisterDlcCommands(ConsoleSystem& console, std::function<DlcMountManager*()> manager) {
  console.RegisterCommand(
      "dlc.mount", "Mount a DLC/patch delta pak. Usage: dlc.mount <label> <file>",
      [manager](const std::vector<std::string>& args) -> std::string {
        // An empty std::function throws when called, so it is tested before the call.
        DlcMountManager* dlc = manager ? manager() : nullptr;
        if (dlc == nullptr) return "no DLC mount manager";
        if (args.size() < 2) return "usage: dlc.mount <label> <file>";
        const std::string& label = args[0];
        const std::string& file = args[1];
        // Straight from the file system: a delta pak is never itself served by the VFS.
        const std::optional<std::string> bytes = pal::ReadFile(file);
        if (!bytes) return "cannot read delta pak: " + file;
        // The bytes stay owned by the optional string; the span only views them for the parse.
        DeltaPakParseResult parsed = ParseDeltaPak(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        if (parsed.status != DeltaPakStatus::Ok) {
          return std::string("bad delta pak (") + DeltaPakStatusName(parsed.status) + "): " + file;
        }
        // Counted first because the layer is moved into Mount on the next line.
        const std::size_t entries = parsed.layer.entries.size();
        // Mount also returns false for an empty label or a missing overlay, and those cases get
        // this same reply.
        if (!dlc->Mount(label, std::move(parsed.layer))) return "mount failed (label already mounted?): " + label;
        return "mounted '" + label + "' (" + std::to_string(entries) + " entries)";
      });

  console.RegisterCommand("dlc.unmount", "Unmount a DLC delta. Usage: dlc.unmount <label>",
                          [manager](const std::vector<std::string>& args) -> std::string {
                            DlcMountManager* dlc = manager ? manager() : nullptr;
                            if (dlc == nullptr) return "no DLC mount manager";
                            if (args.empty()) return "usage: dlc.unmount <label>";
                            // Only the first argument is used as the label.
                            if (!dlc->Unmount(args[0])) return "not mounted: " + args[0];
                            return "unmounted '" + args[0] + "'";
                          });

  console.RegisterCommand("dlc.list", "List mounted DLC deltas.",
                          [manager](const std::vector<std::string>&) -> std::string {
                            DlcMountManager* dlc = manager ? manager() : nullptr;
                            if (dlc == nullptr) return "no DLC mount manager";
                            const std::vector<std::string> labels = dlc->ListMounted();
                            // Otherwise labels are listed in mount order, for example "mounted DLC
                            // (2): patch1 dlc1".
                            if (labels.empty()) return "no DLC mounted";
                            std::string reply = "mounted DLC (" + std::to_string(labels.size()) + "):";
                            for (const std::string& label : labels) reply += " " + label;
                            return reply;
                          });
}

}  // namespace vexa::core
