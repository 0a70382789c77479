#pragma once
// What a device does with a firmware upload by commands and with the initialize
// command: it takes the start (a start frame, or the raw start sequence some
// families take on their serial line), the announced size, the image in numbered
// blocks and the end, checks that every block is the next one at the right place
// and of the length it says, and keeps the image it reassembled so a test can
// compare it with the file that was sent.
//
// Frames, as the device gets them (straight, or handed on by a controller or a
// network control unit), command 1:
//   0x65 start   data: the information item, or 00
//   0x66 size    image length, 32 bits, LSB first
//   0x67 block   number, offset (low 16 bits), length n (16 bits each, LSB first), n bytes
//   0x68 end     00 (NarrowFrame), nothing (WideFrame)
//   0x63 [63]    initialize
// The filing family names its image instead:
//   0x03 size    name length, name, 00, 01, length (32 bits), block count (16 bits)
//   0x04 block   name length, name, number from 1 (16 bits), the bytes (512 a block)
//   0x63 end     name length, name
// Raw starts, outside frames: CE EC [information item] (model 22) and the twelve
// bytes 00 00 F0 id -id 03 FD CC k k k 00 (model 14).
//
// One object is shared by every copy of the frame device it is attached to; all
// members are thread-safe (the handler runs on the simulator's or unit's thread).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/FrameCodec.h"
#include "sim/FrameDevice.h"
#include "sim/TextDevice.h"

namespace sim {

enum class UploadStepKind { Start, Size, Block, End, Initialize };

// A step the device fails on purpose, `times` times (-1: every time): it stays
// silent, or refuses with `status`. A failed step changes nothing on the device.
struct UploadFault {
  UploadStepKind step = UploadStepKind::Size;
  int blockNumber = -1;  // Block: only this block (counted from 0), -1 any block
  int times = 1;
  bool silent = true;
  uint8_t status = 3;
};

// One upload as the device saw it.
struct UploadRecord {
  enum class Start { None, Frame, RawPair, RawFrame } start = Start::None;
  std::vector<uint8_t> startData;  // the start frame's data, the bytes behind CE EC, or the raw frame
  std::optional<FrameKind> frameKind;  // of the size, block and end frames
  bool named = false;
  std::string name;
  uint32_t announcedLength = 0;
  std::vector<uint8_t> image;
  bool ended = false;  // the end step came with the whole announced image
  std::vector<std::string> problems;  // blocks that did not fit, an early end
};

class UploadDevice {
 public:
  void AddFault(const UploadFault& fault);
  void ClearFaults();

  // The device's answer to an upload or initialize request; nullopt for any other
  // request (and for blocks while no upload is under way).
  std::optional<Reply> Handle(const Request& req);
  // Bytes the line carried outside frames; a raw start is recognised while the
  // device waits for an upload.
  void TakePlainBytes(const uint8_t* bytes, size_t count);

  UploadRecord Current() const;  // the upload under way, or the last one
  // How many requests of a step have come (failed ones included) since the start.
  size_t Requests(UploadStepKind step) const;
  size_t Initializations() const { return Requests(UploadStepKind::Initialize); }
  // Called (on the device's thread, unlocked) with every upload that ended whole.
  void OnImage(std::function<void(const UploadRecord&)> callback);

  // What the device does once an image has ended whole: it restarts, silent to
  // every request but the upload's own for `silentMs` (-1: it never comes back),
  // and then answers the identity requests as `next` does (its address and handler
  // are not used) when given, else as before.
  //  - answersBeforeRestartMs: the old firmware still answers as before for this
  //    long after the image's end before it goes silent (a device that restarts
  //    only once it has written the image into flash).
  //  - dropsConnection: a request that comes while it restarts closes a TCP client's
  //    connection, as a device whose network stack restarts with it.
  struct Restart {
    int silentMs = 0;
    std::optional<FrameDevice> next;
    int answersBeforeRestartMs = 0;
    bool dropsConnection = false;
  };
  void RestartAfterImage(Restart restart);
  // An image that arrived whole another way (the network updater's transfer): the
  // device keeps it and restarts with it as after an upload by commands.
  void ImageArrived(std::vector<uint8_t> image);
  // Each block the device takes costs it this long to write into its flash: its
  // answer comes that much later.
  void SetBlockWriteMs(int ms);
  // The first upload gets no answer from block `number` on (counted from 0), also
  // to its repeats: the device dropped off the line. A later upload goes through.
  void SilenceFirstUploadFrom(int number);
  // The restarted device's answer to a request no upload step claimed; nullopt
  // when it answers as before (no image ended yet, or no restart set).
  std::optional<Reply> AfterRestart(const Request& req) const;

  // Puts the device in front of `frame`'s own handler.
  static void Attach(FrameDevice& frame, const std::shared_ptr<UploadDevice>& device);
  // Frame devices at addresses 1..count that answer the identity requests, each in
  // front of an upload device of its own (appended to *uploads): a bus for
  // Simulator::SetDevices.
  static std::vector<FrameDevice> Bus(uint32_t count, std::vector<std::shared_ptr<UploadDevice>>* uploads);
  // A feed for Simulator::SetPlainBytesFeed: raw starts go to `device`; with `text`,
  // the line's text commands ("v" CR, "ini") are answered as that text device does.
  static std::function<std::vector<uint8_t>(const uint8_t*, size_t)> PlainFeed(
      const std::shared_ptr<UploadDevice>& device, const std::shared_ptr<TextDevice>& text = nullptr);

 private:
  enum class Phase { Waiting, Started, Receiving, Ended };
  std::optional<Reply> Claim(const Request& req, bool* imageDone);
  std::optional<Reply> Fail(UploadStepKind step, int blockNumber);
  void Count(UploadStepKind step);
  void Begin(UploadRecord::Start start, std::vector<uint8_t> data);
  void BeginReceiving(const Request& req);
  Reply TakeSize(const Request& req);
  std::optional<Reply> TakeNamedSize(const Request& req);
  Reply TakeBlock(const Request& req);
  Reply TakeNamedBlock(const Request& req);
  Reply TakeEnd(const Request& req, bool* imageDone);
  Reply Refuse(const std::string& problem);
  // A block taken is answered once the device has written it.
  Reply Written(Reply reply) const;

  mutable std::mutex mu_;
  std::vector<UploadFault> faults_;
  Phase phase_ = Phase::Waiting;
  UploadRecord record_;
  uint32_t nextNumber_ = 0;   // of the next block
  uint32_t nextOffset_ = 0;   // where it belongs in the image
  size_t counts_[5] = {};     // requests per UploadStepKind
  std::function<void(const UploadRecord&)> onImage_;
  std::optional<Restart> restart_;
  int blockWriteMs_ = 0;
  std::optional<int> firstUploadSilentFrom_;
  std::chrono::steady_clock::time_point endedAt_;
};

}  // namespace sim
