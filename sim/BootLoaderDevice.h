#pragma once
// A simulated device in its boot loader, as the tool's loader-based update meets
// it, on a pseudo-terminal and/or a loopback TCP port. It takes the four loader
// commands in either command-frame layout (the frame's command field carries the
// class, the sub-command field the loader command):
//
//   IspEnter   class 14, 03: data 03, or 05 + a 12-byte firmware code block
//   IspBlock   class 14, 04: target, block number (16 bits), up to 512 bytes
//   IspLength  class 14, 05: target, size (32 bits)
//   IspMode    class 02, 65: data 00
//
// and answers each with a one-data-byte reply in the layout it came in (13 bytes
// NarrowFrame, 14 bytes WideFrame), status 0. Target 2 is the loader program,
// target 1 the firmware image; the bytes of both are kept, so a test can compare
// them with the files that were sent. Faults on demand: silence (a silent first
// IspEnter is how a device without a running loader looks), refusals, the other
// reply size, a damaged CRC, extra bytes, a dropped connection; answers may come
// late or in pieces.
//
// It runs its own thread, which waits in poll() for requests, due answers and
// wake-ups; every public member is thread-safe.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/FrameCodec.h"

namespace sim {

enum class LoaderCommand { IspEnter, IspBlock, IspLength, IspMode, Other };

inline constexpr uint8_t kBootLoaderClass = 0x14;
inline constexpr uint8_t kBootLoaderModeClass = 0x02;
inline constexpr uint8_t kBootLoaderTargetImage = 1;
inline constexpr uint8_t kBootLoaderTargetLoader = 2;
inline constexpr size_t kBootLoaderBlockSize = 512;

// Which loader command a request carries.
LoaderCommand ClassifyLoaderRequest(const Request& req);

// Something the device does instead of its normal answer, to the requests that
// match `command` (any when unset) and `target` (IspBlock and IspLength; -1 any),
// after `skip` of them were answered normally, for `count` of them (0: every one
// after). The first fault that applies to a request wins.
struct LoaderFault {
  enum Kind {
    Silent,        // takes the request, but no answer goes out
    Status,        // refuses it: answers with `status`, keeps nothing
    WrongCrc,      // answers with a damaged CRC
    NarrowAnswer,  // answers with the 13-byte NarrowFrame reply, whatever came
    WideAnswer,    // answers with the 14-byte WideFrame reply, whatever came
    ExtraBytes,    // the answer followed by `extra` bytes
    Drop,          // TCP: closes the connection instead of answering
    Vanish,        // the device is gone: its pseudo-terminal closes (the tool's end hangs
                   // up) and the TCP connection and listener go; the request is not kept
  } kind = Silent;
  std::optional<LoaderCommand> command;
  int target = -1;
  size_t skip = 0;
  size_t count = 1;
  uint8_t status = 1;
  size_t extra = 14;
};

// How answers travel: `delayMs` after the request arrived, cut into pieces of the
// given sizes (the rest of the answer is the last piece) `pieceGapMs` apart.
struct LoaderDelivery {
  int delayMs = 0;
  std::vector<size_t> pieces;
  int pieceGapMs = 0;
};

// One frame the device received.
struct LoaderFrameRecord {
  Request request;
  std::vector<uint8_t> bytes;
  bool crcOk = true;
  bool viaTcp = false;
  uint64_t msSinceStart = 0;
};

class BootLoaderDevice {
 public:
  BootLoaderDevice();
  ~BootLoaderDevice();  // stops the thread and closes every descriptor
  BootLoaderDevice(const BootLoaderDevice&) = delete;
  BootLoaderDevice& operator=(const BootLoaderDevice&) = delete;

  // Opens a pseudo-terminal and returns the path the tool opens (the same again
  // while one is open). Throws std::runtime_error on failure.
  std::string StartPty();
  // Listens on 127.0.0.1 (0: a free port) and returns the port; one client at a
  // time, the next is accepted once the current one has gone. Throws on failure.
  uint16_t StartTcp(uint16_t port = 0);
  void Stop();

  // The device answers frames addressed to it only (default 1).
  void SetAddress(uint32_t address);
  void AddFault(const LoaderFault& fault);
  void ClearFaults();
  void SetDelivery(const LoaderDelivery& delivery);
  // Frames that carry no loader command (the link's commands after the loader
  // stage) go unanswered unless this returns a reply. It runs on the device's
  // thread with the device locked, so it must not call back into the device.
  void SetOtherRequestHandler(std::function<std::optional<Reply>(const Request&)> handler);

  std::vector<LoaderFrameRecord> Frames() const;
  // The bytes kept for a target, block by block in place; a block shorter than
  // 512 bytes marks the end.
  std::vector<uint8_t> Received(uint8_t target) const;
  // The size the last IspLength for the target announced.
  std::optional<uint32_t> AnnouncedLength(uint8_t target) const;
  // The firmware code block of the last long IspEnter that came, answered or not
  // (empty when none came).
  std::vector<uint8_t> LastCodeBlock() const;
  // Forgets frames, kept bytes and the faults' counts.
  void ClearRecords();

  // Wait (no spinning) until so many frames, or frames of one command, have come
  // since the start or the last ClearRecords. False at the deadline.
  bool WaitForFrames(size_t count, int timeoutMs) const;
  bool WaitForCommand(LoaderCommand command, size_t count, int timeoutMs) const;
  // Waits until a TCP client is connected (true) or none is (false).
  bool WaitForClient(bool connected, int timeoutMs) const;
  // TCP connections accepted since the start.
  size_t ConnectionsAccepted() const;
  // Why the device's thread stopped on its own (an exception from a handler it runs,
  // or a failed poll); its descriptors are closed then, so the tool sees it go.
  // Empty while it runs; kept until the next start.
  std::string LastError() const;

 private:
  struct Impl;
  void Run();
  void EnsureThreadLocked();
  void Failed(const std::string& why);
  void CloseAllLocked();
  void Wake() const;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::mutex control_;  // serialises Start*/Stop against each other
  std::unique_ptr<Impl> impl_;
  std::string lastError_;
  std::thread thread_;
};

}  // namespace sim
