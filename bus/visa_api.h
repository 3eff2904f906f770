// The VISA library as the bus layer calls it: the functions that binding looks up by name, with
// the types we call them with. Our own declarations, written from what the bus layer needs of
// each function; the library is loaded at run time, never linked.
#pragma once

#include <cstdint>

namespace bus::visa {

// A negative status is a failure; zero or more is success (some successes carry a positive code).
using Status = std::int32_t;
// The resource manager and every instrument session are sessions; 0 is none.
using Session = std::uint32_t;
using EventType = std::uint32_t;
using Event = std::uint32_t;

// The status of an operation that ran into its time-out.
inline constexpr Status kErrorTimeout = static_cast<Status>(0xBFFF0015u);
// The attribute that holds a session's time-out in milliseconds.
inline constexpr std::uint32_t kAttributeTimeout = 0x3FFF001A;

// The service-request event, and the queue as its mechanism of delivery.
inline constexpr EventType kEventServiceRequest = 0x3FFF200B;
inline constexpr std::uint16_t kMechanismQueue = 1;

using EventHandler = Status (*)(Session session, EventType type, Event event, void* userHandle);

using ClearFunction = Status (*)(Session session);                   // viClear
using OpenDefaultRmFunction = Status (*)(Session* resourceManager);  // viOpenDefaultRM
using OpenFunction = Status (*)(Session resourceManager, const char* resource,
                                std::uint32_t accessMode, std::uint32_t openTimeout,
                                Session* session);  // viOpen
using ReadFunction = Status (*)(Session session, unsigned char* buffer, std::uint32_t count,
                                std::uint32_t* returnCount);  // viRead
using WriteFunction = Status (*)(Session session, const unsigned char* buffer, std::uint32_t count,
                                 std::uint32_t* returnCount);  // viWrite
// A file transfer moves at most `count` bytes; returnCount may be null.
using FileFunction = Status (*)(Session session, const char* fileName, std::uint32_t count,
                                std::uint32_t* returnCount);  // viReadToFile viWriteFromFile
using ReadStbFunction = Status (*)(Session session, std::uint16_t* status);  // viReadSTB
using EnableEventFunction = Status (*)(Session session, EventType type, std::uint16_t mechanism,
                                       std::uint32_t context);  // viEnableEvent
using WaitOnEventFunction = Status (*)(Session session, EventType type, std::uint32_t timeout,
                                       EventType* outType, Event* outContext);  // viWaitOnEvent
using CloseFunction = Status (*)(Session object);                               // viClose
using DiscardEventsFunction = Status (*)(Session session, EventType type,
                                         std::uint16_t mechanism);  // viDiscardEvents
// The attribute value is as wide as a pointer, as the library passes it.
using SetAttributeFunction = Status (*)(Session session, std::uint32_t attribute,
                                        std::uintptr_t value);  // viSetAttribute
using InstallHandlerFunction = Status (*)(Session session, EventType type, EventHandler handler,
                                          void* userHandle);  // viInstallHandler

// One pointer per function that binding requires, named as the library exports it.
struct Functions {
  ClearFunction viClear = nullptr;
  OpenDefaultRmFunction viOpenDefaultRM = nullptr;
  OpenFunction viOpen = nullptr;
  ReadFunction viRead = nullptr;
  FileFunction viReadToFile = nullptr;
  ReadStbFunction viReadSTB = nullptr;
  WriteFunction viWrite = nullptr;
  EnableEventFunction viEnableEvent = nullptr;
  WaitOnEventFunction viWaitOnEvent = nullptr;
  CloseFunction viClose = nullptr;
  DiscardEventsFunction viDiscardEvents = nullptr;
  InstallHandlerFunction viInstallHandler = nullptr;  // required, though no operation calls it
  FileFunction viWriteFromFile = nullptr;
  // Looked up, but not required: without it every session has the open time-out.
  SetAttributeFunction viSetAttribute = nullptr;
};

}  // namespace bus::visa
