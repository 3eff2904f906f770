// The GPIB library as the bus layer calls it: the functions and status variables of the GPIB call
// set that binding looks up by name, with the types we call them with. Our own declarations,
// written from what the bus layer needs of each function; the library is loaded at run time,
// never linked.
#pragma once

#include <cstdint>

namespace bus::gpib {

// A device address in the board-level calls: primary address in the low byte, secondary address
// in the high byte.
using Address = std::uint16_t;

// Device-level calls return the library's status word (ibsta); the library also leaves it, the
// error and the counts in its exported status variables.
using OpenDeviceFunction = int (*)(int board, int primaryAddress, int secondaryAddress, int timeout,
                                   int eot, int eos);    // ibdev
using FindFunction = int (*)(const char* deviceName);    // ibfindA
using DeviceFunction = int (*)(int ud);                  // ibclr ibloc ibsic ibtrg
using DeviceValueFunction = int (*)(int ud, int value);  // ibpad ibtmo ibonl ibeot ibwait
                                                         // ibeos ibppc ibist ibsre
using WriteFunction = int (*)(int ud, const void* buffer, long count);  // ibwrt ibcmd
using ReadFunction = int (*)(int ud, void* buffer, long count);         // ibrd
using FileFunction = int (*)(int ud, const char* fileName);             // ibrdfA ibwrtfA
using ByteFunction = int (*)(int ud, char* byte);                       // ibrsp ibrpp
using LinesFunction = int (*)(int ud, short* lines);                    // iblines

// Board-level calls report through the status variables only.
using ReceiveSetupFunction = void (*)(int board, Address address);
using ReceiveResponseFunction = void (*)(int board, void* buffer, long count, int termination);
using SendFunction = void (*)(int board, Address address, const void* buffer, long count,
                              int endMode);
using SendIfcFunction = void (*)(int board);
using TriggerFunction = void (*)(int board, Address address);

// The library's exported status variables, in the layout of the bus layer's status words.
struct StatusVariables {
  int* ibsta = nullptr;   // user_ibsta
  int* iberr = nullptr;   // user_iberr
  int* ibcnt = nullptr;   // user_ibcnt
  int* ibcntl = nullptr;  // user_ibcntl
};

// One pointer per function that binding requires, named as the library exports it.
struct Functions {
  OpenDeviceFunction ibdev = nullptr;  // required, though no operation calls it
  FindFunction ibfindA = nullptr;
  DeviceFunction ibclr = nullptr;
  DeviceValueFunction ibpad = nullptr;
  DeviceValueFunction ibtmo = nullptr;
  WriteFunction ibwrt = nullptr;
  FileFunction ibrdfA = nullptr;
  DeviceValueFunction ibonl = nullptr;
  ReadFunction ibrd = nullptr;
  ByteFunction ibrsp = nullptr;
  DeviceValueFunction ibeot = nullptr;
  DeviceValueFunction ibwait = nullptr;
  DeviceValueFunction ibeos = nullptr;
  DeviceFunction ibloc = nullptr;
  DeviceValueFunction ibppc = nullptr;
  ByteFunction ibrpp = nullptr;
  DeviceValueFunction ibist = nullptr;
  LinesFunction iblines = nullptr;
  WriteFunction ibcmd = nullptr;
  DeviceFunction ibsic = nullptr;
  DeviceValueFunction ibsre = nullptr;
  DeviceFunction ibtrg = nullptr;
  FileFunction ibwrtfA = nullptr;
  ReceiveSetupFunction ReceiveSetup = nullptr;
  ReceiveResponseFunction RcvRespMsg = nullptr;
  SendFunction Send = nullptr;
  SendIfcFunction SendIFC = nullptr;
  TriggerFunction Trigger = nullptr;
};

}  // namespace bus::gpib
