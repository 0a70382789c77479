#pragma once
// A simulated device reachable over a pseudo-terminal and/or a loopback TCP port.
// It runs its own thread, which waits in poll() for requests, timers and wake-ups;
// every public member is thread-safe.
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/Fault.h"
#include "sim/FrameDevice.h"
#include "sim/TextDevice.h"
#include "sim/Transcript.h"

namespace sim {

class Simulator {
 public:
  Simulator();
  ~Simulator();  // stops everything, closes every descriptor, joins the thread
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens a pseudo-terminal and returns the path the tool opens as its serial port
  // (the same path again when one is open). Throws std::runtime_error on failure.
  std::string StartPty();
  // Listens on 127.0.0.1 (port 0: a free one) and returns the port; one client at a
  // time, the next is accepted once the current one has closed. Throws on failure.
  uint16_t StartTcp(uint16_t port = 0);
  // Closes both transports and ends the thread; Start* may be called again later.
  void Stop();

  // The devices on the line, a bus: each request goes to the first device it is
  // addressed to (Addressed), and the others stay silent, as bus devices do. There
  // is always at least one; Device() is the first.
  //
  // Not guarded: configure it only while no exchange can run, else use WithDevice.
  FrameDevice& Device() { return devices_.front(); }
  template <class F>
  void WithDevice(F f) {
    std::lock_guard<std::mutex> lock(mu_);
    f(devices_.front());
  }
  // Puts one more device on the same pseudo-terminal and TCP listener.
  void AddDevice(const FrameDevice& device);
  // The devices on the line from now on (none given: one default device).
  void SetDevices(std::vector<FrameDevice> devices);
  // Every device, for changes while exchanges may run.
  template <class F>
  void WithDevices(F f) {
    std::lock_guard<std::mutex> lock(mu_);
    f(devices_);
  }

  // Makes the simulated device a text-answering one (nullopt: a frame device again).
  // While one is set, what arrives is handed to it as text instead of being parsed as
  // frames; each piece read is one Received transcript entry without a request.
  void SetTextDevice(std::optional<TextDevice> device);

  // Makes the simulated device one that takes plain bytes and answers with plain
  // bytes, such as an AT-command module: `feed` gets each piece that arrives and
  // returns what to send back now. It runs on the simulator's thread with the
  // simulator locked. An empty function ends it. It takes precedence over a text
  // device; each piece is one Received transcript entry without a request.
  using StreamFeed = std::function<std::vector<uint8_t>(const uint8_t* bytes, size_t count)>;
  void SetStreamDevice(StreamFeed feed);

  // A frame device that also takes plain bytes on the same line, as devices do that
  // read their version as text or take a raw start sequence before an upload: `feed`
  // sees each piece that arrives before frames are cut from it, and what it returns
  // is sent at once. It runs on the simulator's thread with the simulator locked. An
  // empty function ends it.
  void SetPlainBytesFeed(StreamFeed feed);

  void SetFault(const Fault& fault);
  void ClearFault();

  std::vector<TranscriptEntry> Transcript() const;
  void ClearTranscript();  // also restarts the count WaitForRequests looks at
  // Waits (no spinning) until `count` request frames, rejected ones included, have
  // arrived since the start or the last ClearTranscript. False on time-out.
  bool WaitForRequests(size_t count, int timeoutMs) const;
  // Waits until every byte the device meant to send has left (the pseudo-terminal's
  // paced line included) and no late piece is due; false at the deadline.
  bool WaitUntilIdle(int timeoutMs) const;
  // Pushes bytes to every connected peer now.
  void SendRaw(const std::vector<uint8_t>& bytes);

  // Called on the simulator's thread for every new transcript entry; it must not call
  // back into the Simulator. Used by kelvarn-sim --transcript.
  void SetTranscriptListener(std::function<void(const TranscriptEntry&)> listener);
  // On by default: the pseudo-terminal delivers what the device sends at the baud rate
  // the tool set on its end (115200 when unknown), as a serial line would, instead of
  // all at once.
  void PaceSerialLine(bool on);
  // Off by default. On: an answer never overtakes a late one before it, as with a
  // controller that finishes waiting for a silent device before it takes the next
  // request.
  void AnswerInTurn(bool on);
  // A long-running simulator may stop keeping entries (the listener still sees them).
  void KeepTranscript(bool keep);
  bool TcpClientConnected() const;
  // Why the device's thread stopped on its own (an exception from a device, feed or
  // listener it runs, or a failed poll); its descriptors are closed then, so the tool
  // sees the line go. Empty while it runs; kept until the next Start*.
  std::string LastError() const;

 private:
  struct Impl;
  void Run();
  void Failed(const std::string& why);
  void CloseAllLocked();
  void EnsureThreadLocked();
  void Wake() const;

  mutable std::mutex mu_;
  mutable std::condition_variable requestsArrived_;
  std::mutex control_;  // serialises Start*/Stop against each other
  std::deque<FrameDevice> devices_{FrameDevice{}};  // a deque: Device() stays valid when more are added
  std::optional<TextDevice> text_;
  StreamFeed stream_;
  StreamFeed plain_;
  std::unique_ptr<Impl> impl_;
  std::string lastError_;
  std::thread thread_;
};

}  // namespace sim
