// The simulated meter's server: every client on one thread, none able to hold another. Each
// client's bytes are gathered without blocking until a whole Modbus TCP frame is there; the
// frame is then answered from the model through libmodbus, and the answer queued for the client
// to take when it reads. A frame for another unit id is not answered, as a real meter does not;
// 0 and 255, which address a Modbus TCP device directly, are its own.
#pragma once

#include <modbus/modbus.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "meter_model.h"

namespace SimMeter {

class MeterServer {
 public:
  // The most clients served at once: one more is accepted, told so on standard error and closed.
  static constexpr size_t kMaxClients = 64;

  // listener: a listening socket; stop: a descriptor that turns readable when the meter is to
  // end (its signal descriptor).
  MeterServer(MeterModel& model, int listener, int stop, uint8_t unit);
  ~MeterServer();
  MeterServer(const MeterServer&) = delete;
  MeterServer& operator=(const MeterServer&) = delete;

  // Serves until stop turns readable: false with errno when the server cannot go on.
  bool Run();

 private:
  struct Client {
    int socket;
    std::vector<uint8_t> in;   // bytes of frames not yet whole
    std::vector<uint8_t> out;  // answers the client has not taken yet
  };

  void Accept();
  // Reads what the client sent and answers its whole frames: false when it is to be closed.
  bool Read(Client& client);
  bool Write(Client& client);
  bool AnswerFrames(Client& client);
  void Answer(const uint8_t* frame, size_t length, std::vector<uint8_t>& out);

  MeterModel& mModel;
  int mListener;
  int mStop;
  uint8_t mUnit;
  modbus_t* mModbus;
  int mAnswerIn = -1, mAnswerOut = -1;  // libmodbus writes each answer to a local socket pair
  std::vector<Client> mClients;
};

}  // namespace SimMeter
