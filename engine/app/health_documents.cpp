// The /health, /status and /metrics bodies of HealthEndpoint.
#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>

#include "engine/app/health_endpoint.h"

namespace vexa::app {
namespace {

// Project names come from files: a stray invalid UTF-8 byte must turn into
// U+FFFD, not an exception on a worker thread.
std::string Dump(const nlohmann::json& doc, int indent) {
  return doc.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A zero or negative step reports 0 Hz instead of dividing by zero; a step of 0.016667 gives about
// 60.
double SimHz(const HealthSnapshot& s) { return s.fixedDtSec > 0.0 ? 1.0 / s.fixedDtSec : 0.0; }

}  // namespace

// A compact document for probes. Health is evaluated once and written to *healthy when it is
// given; the reason appears only when unhealthy.
std::string HealthEndpoint::BuildHealthJson(const HealthSnapshot& s, double now, bool* healthy) {
  std::string reason;
  const bool ok = EvaluateHealth(s, now, &reason);
  if (healthy) *healthy = ok;
  nlohmann::json doc = nlohmann::json::object();
  doc["status"] = ok ? "ok" : "unhealthy";
  if (!ok) doc["reason"] = reason;
  doc["role"] = s.role;
  doc["uptimeSec"] = s.uptimeSec;
  doc["connections"] = s.connections;
  doc["draining"] = s.draining;
  return Dump(doc, -1);
}

std::string HealthEndpoint::BuildStatusJson(const HealthSnapshot& s, double now) {
  std::string reason;
  const bool ok = EvaluateHealth(s, now, &reason);
  nlohmann::json doc = nlohmann::json::object();
  doc["status"] = ok ? "ok" : "unhealthy";
  if (!ok) doc["reason"] = reason;
  // -1 means no snapshot was ever published. Otherwise it is the age in seconds: published at
  // 100.0 and read at 102.5 gives 2.5.
  doc["snapshotAgeSec"] = s.publishTime > 0.0 ? now - s.publishTime : -1.0;

  // A default nlohmann object keeps its keys sorted, so the output is alphabetical whatever the
  // order written here.
  doc["engine"] = {{"buildConfig", s.buildConfig}, {"draining", s.draining}, {"headless", s.headless},
                   {"pid", s.pid},                 {"platform", s.platform}, {"uptimeSec", s.uptimeSec},
                   {"version", s.version}};
  doc["game"] = {{"gameModule", s.gameModule}, {"project", s.project}};
  doc["loop"] = {{"fixedDtSec", s.fixedDtSec},
                 {"frameBusyMsAvg", s.frameBusyMsAvg},
                 {"frameBusyMsMax", s.frameBusyMsMax},
                 {"framePeriodMsAvg", s.framePeriodMsAvg},
                 {"frames", s.frames},
                 {"simHz", SimHz(s)},
                 {"ticks", s.ticks}};

  // Role and enabled are always present; every other network field appears only when networking is
  // enabled, so readers must handle their absence.
  nlohmann::json net = nlohmann::json::object();
  net["role"] = s.role;
  net["enabled"] = s.networkEnabled;
  if (s.networkEnabled) {
    net["bytesReceived"] = s.bytesReceived;
    net["bytesSent"] = s.bytesSent;
    net["connections"] = s.connections;
    net["datagramsReceived"] = s.datagramsReceived;
    net["datagramsSent"] = s.datagramsSent;
    net["encrypted"] = s.encrypted;
    net["fragmentGroupsDropped"] = s.fragmentGroupsDropped;
    net["listening"] = s.listening;
    net["maxConnections"] = s.maxConnections;
    nlohmann::json peers = nlohmann::json::array();
    for (const HealthPeer& p : s.peers) {
      peers.push_back({{"id", p.id}, {"pingMs", static_cast<double>(p.pingMs)}, {"playerID", p.playerID}});
    }
    net["peers"] = std::move(peers);
    net["port"] = s.port;
    net["reconnecting"] = s.reconnecting;
    net["rejectedDatagrams"] = s.rejectedDatagrams;
    net["replication"] = s.deltaReplication ? "delta" : "full";
    net["replicationStats"] = {{"deltasApplied", s.deltasApplied},
                               {"deltasOut", s.deltasOut},
                               {"replicationBytesOut", s.replicationBytesOut},
                               {"snapshotsIn", s.snapshotsIn},
                               {"snapshotsOut", s.snapshotsOut}};
    net["resends"] = s.resends;
    net["sendFailures"] = s.sendFailures;
    // The server key is left out when empty rather than written as an empty string.
    if (!s.serverKey.empty()) net["serverKey"] = s.serverKey;
    net["sessionGeneration"] = s.sessionGeneration;
    net["snapshotRate"] = s.snapshotRate;
  }
  doc["network"] = std::move(net);
  doc["process"] = {{"residentBytes", s.residentBytes}};
  return Dump(doc, 2);
}

// Escapes newline, double quote and backslash, the characters a Prometheus label value cannot hold
// raw; all others pass through. Example: a"b becomes a\"b.
std::string HealthEndpoint::EscapeLabelValue(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes the HELP and TYPE header lines, then each sample on its own line; with no samples only
// the headers are written.
void HealthEndpoint::AppendMetricFamily(std::string& out, std::string_view name, std::string_view type,
                                        std::string_view help, const std::vector<std::string>& samples) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
  for (const std::string& line : samples) {
    out += line;
    out += '\n';
  }
}

// %.6g keeps six significant digits and drops trailing zeros: 60.0 prints as 60 and 16.6666667 as
// 16.6667.
std::string HealthEndpoint::FormatGauge(double value) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.6g", value);
  return buf;
}

std::string HealthEndpoint::FormatCount(std::uint64_t value) { return std::to_string(value); }

std::string HealthEndpoint::FormatFlag(bool value) { return value ? "1" : "0"; }

// Prometheus text output: general families first, then network families only when networking is
// enabled, with per-peer pings last. Health is evaluated without asking for a reason.
std::string HealthEndpoint::BuildMetricsText(const HealthSnapshot& s, double now) {
  std::string out;
  out.reserve(4096);
  const bool healthy = EvaluateHealth(s, now, nullptr);
  // Emits a family with one unlabelled sample, such as "vexa_frames_total 1200".
  auto one = [&out](std::string_view name, std::string_view type, std::string_view help, const std::string& value) {
    AppendMetricFamily(out, name, type, help, {std::string(name) + " " + value});
  };
  // Emits a family with two samples that differ in one label, such as direction="sent" and
  // direction="received". Its label values are literals, so they are not escaped.
  auto pair = [&out](std::string_view name, std::string_view type, std::string_view help, std::string_view label,
                     std::string_view a, std::uint64_t va, std::string_view b, std::uint64_t vb) {
    const std::string n(name);
    const std::string l(label);
    AppendMetricFamily(out, name, type, help,
                       {n + "{" + l + "=\"" + std::string(a) + "\"} " + FormatCount(va),
                        n + "{" + l + "=\"" + std::string(b) + "\"} " + FormatCount(vb)});
  };

  one("vexa_up", "gauge", "1 when the main loop is ticking and (servers) the UDP listener is up.",
      FormatFlag(healthy));
  // Identity is carried in labels on a constant value of 1. Each label value is escaped because
  // names such as the project come from files.
  AppendMetricFamily(out, "vexa_info", "gauge", "Build and session identity (value is always 1).",
                     {"vexa_info{version=\"" + EscapeLabelValue(s.version) + "\",build=\"" +
                      EscapeLabelValue(s.buildConfig) + "\",platform=\"" + EscapeLabelValue(s.platform) +
                      "\",role=\"" + EscapeLabelValue(s.role) + "\",project=\"" + EscapeLabelValue(s.project) +
                      "\",module=\"" + EscapeLabelValue(s.gameModule) + "\"} 1"});
  one("vexa_uptime_seconds", "gauge", "Seconds since the engine booted.", FormatGauge(s.uptimeSec));
  one("vexa_draining", "gauge", "1 while shutdown is in progress.", FormatFlag(s.draining));
  one("vexa_frames_total", "counter", "Main-loop frames since boot.", FormatCount(s.frames));
  one("vexa_sim_ticks_total", "counter", "Fixed-timestep simulation ticks since boot.", FormatCount(s.ticks));
  one("vexa_sim_hz", "gauge", "Configured fixed simulation rate.", FormatGauge(SimHz(s)));
  AppendMetricFamily(out, "vexa_frame_busy_milliseconds", "gauge",
                     "CPU work per frame over the last publish window (excludes pacing sleep).",
                     {"vexa_frame_busy_milliseconds{stat=\"avg\"} " + FormatGauge(s.frameBusyMsAvg),
                      "vexa_frame_busy_milliseconds{stat=\"max\"} " + FormatGauge(s.frameBusyMsMax)});
  one("vexa_frame_period_milliseconds", "gauge", "Average wall time between frames over the last publish window.",
      FormatGauge(s.framePeriodMsAvg));
  one("vexa_process_resident_bytes", "gauge", "Resident (working-set) memory of the process.",
      FormatCount(s.residentBytes));
  // Without networking the text ends here, and the network families are left out rather than
  // reported as zero.
  if (!s.networkEnabled) return out;

  one("vexa_net_listening", "gauge", "1 when the server UDP socket is bound.", FormatFlag(s.listening));
  one("vexa_net_connections", "gauge", "Connected peers.", FormatCount(s.connections));
  one("vexa_net_max_connections", "gauge", "Configured player cap.", FormatCount(s.maxConnections));
  one("vexa_net_snapshot_rate_hz", "gauge", "Replication snapshots per second.", FormatCount(s.snapshotRate));
  pair("vexa_net_bytes_total", "counter", "Transport payload bytes.", "direction", "sent", s.bytesSent, "received",
       s.bytesReceived);
  pair("vexa_net_datagrams_total", "counter", "UDP datagrams.", "direction", "sent", s.datagramsSent, "received",
       s.datagramsReceived);
  one("vexa_net_send_failures_total", "counter", "sendto failures.", FormatCount(s.sendFailures));
  one("vexa_net_rejected_datagrams_total", "counter",
      "Datagrams refused by admission (bad magic/version, unknown peer, failed auth).",
      FormatCount(s.rejectedDatagrams));
  one("vexa_net_fragment_groups_dropped_total", "counter",
      "Oversize-message fragment groups dropped (timeout/eviction).", FormatCount(s.fragmentGroupsDropped));
  one("vexa_net_resends_total", "counter", "Reliable-channel retransmissions.", FormatCount(s.resends));
  pair("vexa_replication_snapshots_total", "counter", "Replication snapshots serialized (out) / applied (in).",
       "direction", "out", s.snapshotsOut, "in", s.snapshotsIn);
  pair("vexa_replication_deltas_total", "counter", "Per-connection deltas sent (out) / applied (in).", "direction",
       "out", s.deltasOut, "in", s.deltasApplied);
  one("vexa_replication_bytes_total", "counter", "Replication payload bytes serialized.",
      FormatCount(s.replicationBytesOut));

  // Peer and player ids are formatted as numbers, so their labels need no escaping.
  std::vector<std::string> pings;
  pings.reserve(s.peers.size());
  for (const HealthPeer& p : s.peers) {
    pings.push_back("vexa_net_peer_ping_milliseconds{connection=\"" + FormatCount(p.id) + "\",player=\"" +
                    FormatCount(p.playerID) + "\"} " + FormatGauge(static_cast<double>(p.pingMs)));
  }
  // With no peers the whole family is skipped, so no HELP and TYPE lines appear without samples.
  if (!pings.empty()) {
    AppendMetricFamily(out, "vexa_net_peer_ping_milliseconds", "gauge", "Round-trip ping per connected peer.", pings);
  }
  return out;
}

}  // namespace vexa::app
