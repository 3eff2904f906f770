// An instrument fault of the simulated bench: what goes wrong on an instrument's VXI-11 link and
// when it begins. Scenarios describe it (the "fault" object of an instrument), Vxi11Server acts it
// out; the README's scenario section describes every kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vxi11 {

struct Vxi11Fault {
  enum class Kind {
    kNone,
    // Every call with an io_timeout waits it and answers error 15; writes are not delivered.
    kTimeout,
    // The reply to the write that delivers one message comes delayMs late; once.
    kLate,
    // Every reply goes out one byte at a time, delayMs apart.
    kSlow,
    // Calls are read and never answered.
    kSilent,
    // Every call closes its connection unanswered.
    kClose,
    // The instrument goes away: no more listening, every connection closed.
    kExit,
    // Every answer of the instrument reads "garbage\n".
    kGarbage,
    // Reads never carry END; once the answer is out they return nothing at once.
    kNoEnd,
    // Instead of the reply, records the client must skip, without end.
    kFloodRecords,
    // Service requests on every interrupt channel without pause; the core channel answers.
    kFloodSrq,
  };

  Kind kind = Kind::kNone;
  // The fault begins at the first call after this many whole messages reached the instrument
  // (-1: not this trigger).
  int afterMessages = -1;
  // Or at the write that completes the first message containing this text, which is then already
  // affected (empty: not this trigger).
  std::string at;
  // For kLate and kSlow.
  int delayMs = 0;
};

// The kind's name as scenarios write it ("timeout", "flood-srq"); "none" for kNone.
std::string_view FaultKindName(Vxi11Fault::Kind kind);
// The kind of a name; nullopt for an unknown name (and for "none").
std::optional<Vxi11Fault::Kind> FaultKindFromName(std::string_view name);
// Every name that FaultKindFromName takes, in the order of the enumeration.
std::string_view FaultKindNames();

}  // namespace vxi11
