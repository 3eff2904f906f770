/*
 * Maps each fault kind to the name scenarios use and back, by a linear scan of one table, so both
 * directions and the list of names stay in step.
 */
#include "vxi11/fault.h"

#include <array>
#include <utility>

namespace vxi11 {
namespace {

using Kind = Vxi11Fault::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 10> kNames = {{
    {Kind::kTimeout, "timeout"},
    {Kind::kLate, "late"},
    {Kind::kSlow, "slow"},
    {Kind::kSilent, "silent"},
    {Kind::kClose, "close"},
    {Kind::kExit, "exit"},
    {Kind::kGarbage, "garbage"},
    {Kind::kNoEnd, "no-end"},
    {Kind::kFloodRecords, "flood-records"},
    {Kind::kFloodSrq, "flood-srq"},
}};

}  // namespace

std::string_view FaultKindName(Kind kind) {
  for (const auto& [known, name] : kNames) {
    if (known == kind) return name;
  }
  // kNone has no table entry, so it and any value outside the table read "none"; FaultKindFromName
  // in turn rejects "none".
  return "none";
}

std::optional<Kind> FaultKindFromName(std::string_view name) {
  for (const auto& [kind, known] : kNames) {
    if (known == name) return kind;
  }
  return std::nullopt;
}

std::string_view FaultKindNames() {
  // Built once on the first call and kept in a static, so the returned view stays valid for the
  // rest of the program.
  static const std::string names = [] {
    std::string text;
    for (const auto& [kind, name] : kNames) {
      if (!text.empty()) text += ", ";
      text += '"';
      text += name;
      text += '"';
    }
    return text;
  }();
  return names;
}

}  // namespace vxi11
