// A program run of the HD station that writes the medium remembered in the settings folder
// (given by the environment) to the device at <address> <port>: the process that a test
// kills in the middle of a write, and the one that continues it.
//
//   hd_station_write_child <address> <port> new <number> <loop 0|1>
//   hd_station_write_child <address> <port> continue
//
// Exit code 0 when the write ended without any message, 1 otherwise, 2 on bad arguments.
#include <cstdlib>
#include <iostream>
#include <string>

#include "hd_station/HdStation.h"
#include "link/ITF_VK.h"
#include "platform/ScriptedOperator.h"

int main(int argc, char** argv) {
  using namespace zantor;
  if (argc < 4) return 2;
  const std::string mode = argv[3];
  platform::ScriptedOperator op;
  op.SetEcho(&std::cerr);
  // A killed run leaves the device claimed: the next run takes it over.
  op.SetDefaultYesNo(true);
  ITF_VK session(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), op);
  if (session.LastFailed() != 0) return 1;
  hd::HdStationOptions options;
  options.today = [] { return std::string("15.12.2026"); };
  options.settlePause = std::chrono::milliseconds(0);
  hd::HdStation station(session, op, options);
  if (mode == "new" && argc == 6) {
    station.SelectMedium(hd::WhatMedia::Clip1);
    station.SetLoop(std::string(argv[5]) == "1");
    op.QueueText(argv[4]);
    op.QueueText("take");
  } else if (mode != "continue") {
    return 2;
  }
  station.WriteCommand();
  return op.Messages().empty() ? 0 : 1;
}
