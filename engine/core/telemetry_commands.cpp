/*
 * Registers two console commands whose handlers dispatch on the first argument and return a reply
 * string. The telemetry handler works on the Telemetry singleton. For enable or disable it also
 * stores the choice through SaveTelemetryConsent in the captured Saved directory. The experiment
 * handler only reads from ExperimentRegistry. A missing or unrecognised subcommand falls through
 * to a status overview.
 */
#include "engine/core/telemetry_commands.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "engine/core/console_system.h"
#include "engine/core/experiments.h"
#include "engine/core/telemetry.h"
#include "engine/core/telemetry_consent.h"

namespace vexa::core {
namespace {

// A one-line status, for example "telemetry enabled=true, 3 event(s) in ring".
std::string TelemetryOverview() {
  Telemetry& t = Telemetry::Get();
  return std::string("telemetry enabled=") + (t.IsEnabled() ? "true" : "false") + ", " +
         std::to_string(t.GetQueuedCount()) + " event(s) in ring";
}

std::string ExperimentOverview() {
  const ExperimentRegistry& reg = ExperimentRegistry::Get();
  const std::vector<std::string> names = reg.ListExperiments();
  // With no experiments the user id is not shown.
  if (names.empty()) return "no experiments registered";
  std::string reply = "uid: " + reg.GetUserId() + "\nexperiments:\n";
  for (const std::string& name : names) {
    const auto variant = reg.GetVariant(name);
    // An experiment without a variant is listed as (unassigned) rather than skipped.
    reply += "  " + name + " -> " + (variant ? *variant : std::string("(unassigned)")) + "\n";
  }
  return reply;
}

}  // namespace

void RegisterTelemetryCommands(const std::string& savedDirectory) {
  ConsoleSystem::Get().RegisterCommand(
      "telemetry", "Telemetry. Usage: telemetry | enable | disable | event <name> [category] | flush",
      [savedDirectory](const std::vector<std::string>& args) -> std::string {
        // args holds the words after the command name; with none, sub is "" and the overview is
        // returned.
        const std::string sub = args.empty() ? std::string() : args[0];
        Telemetry& t = Telemetry::Get();
        if (sub == "enable" || sub == "disable") {
          const bool on = sub == "enable";
          t.SetEnabled(on);
          const std::string state = on ? "enabled" : "disabled";
          // The switch took effect either way; only the stored choice may be missing.
          if (!SaveTelemetryConsent(savedDirectory, on)) {
            return "telemetry " + state + " (consent NOT persisted; see log)";
          }
          return "telemetry " + state + " (consent persisted)";
        }
        if (sub == "event") {
          if (args.size() < 2) return "usage: telemetry event <name> [category]";
          // Without a third argument the event goes into the category "manual".
          const std::string category = args.size() >= 3 ? args[2] : std::string("manual");
          // Properties are an empty JSON object; Track returns false while disabled.
          const bool recorded = t.Track(args[1], category, nlohmann::json::object());
          return "event '" + args[1] + "' [" + category + "] " +
                 (recorded ? "recorded" : "dropped (disabled or sampled out)");
        }
        if (sub == "flush") {
          const std::string path = savedDirectory + "/Telemetry/events.ndjson";
          // The count is read before flushing, since a successful Flush empties the queue; events
          // tracked in between are not counted.
          const std::uint32_t count = t.GetQueuedCount();
          if (t.Flush(path)) return "flushed " + std::to_string(count) + " event(s) to " + path;
          // On failure the events stay queued, so a later flush retries them.
          return "flush failed: " + path;
        }
        return TelemetryOverview();
      });
}

void RegisterExperimentCommands() {
  ConsoleSystem::Get().RegisterCommand(
      "experiment", "A/B experiments. Usage: experiment | variant <name> | assign <name> <uid>",
      [](const std::vector<std::string>& args) -> std::string {
        const std::string sub = args.empty() ? std::string() : args[0];
        const ExperimentRegistry& reg = ExperimentRegistry::Get();
        if (sub == "variant") {
          if (args.size() < 2) return "usage: experiment variant <name>";
          const auto variant = reg.GetVariant(args[1]);
          if (!variant) return "unassigned (unknown experiment or no uid)";
          return args[1] + " -> " + *variant;
        }
        if (sub == "assign") {
          if (args.size() < 3) return "usage: experiment assign <name> <uid>";
          // Computes the variant for the uid given as the third argument rather than for the
          // registry's own user id.
          const auto variant = reg.PickVariant(args[1], args[2]);
          if (!variant) return "unassigned (unknown experiment or empty uid)";
          return args[1] + "[" + args[2] + "] -> " + *variant;
        }
        return ExperimentOverview();
      });
}

}  // namespace vexa::core
