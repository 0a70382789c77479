#pragma once
// The loader-based update as one sequential run over a loader line (serial port or
// TCP): announce the update (IspEnter), send the board's loader program block by
// block (IspBlock), state its length (IspLength) and switch the device into it
// (IspMode). On the serial port a device whose loader does not answer gets the
// firmware image itself through its boot loader (the direct stage). What follows
// (the link reopened, the image taken by commands or by the network update) is the
// caller's: the outcome says whether to hand over.
//
// Boxes, the status text, progress and the stop go through the host; bytes go
// through the line only. The request is taken once when the run starts.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "isp/LoaderLine.h"
#include "route/OperationHost.h"

struct LoaderUpdateRequest {
    // The frame layout: WideFrame, or NarrowFrame for the board that speaks it on
    // its serial line (TCP always takes WideFrame).
    bool wideFrames = true;
    uint8_t address = 1;        // the Device ID's low byte
    int responseMs = 500;       // the device's response time, R
    // The long IspEnter with the image's firmware code, for the families that want it.
    std::optional<std::array<uint8_t, 12>> firmwareCode;
    // The device information names no file ("*.BIN"): there is nothing to update.
    bool fileNameError = false;
    // The board variant picks the loader; the folders are searched in order, and a
    // loader that is nowhere is looked for under programDirectory.
    int boardVariant = 0;
    QStringList loaderFolders;
    QString programDirectory;
    // The image as read and checked once; nullopt when its file could not be read.
    std::optional<std::vector<uint8_t>> image;
    QString imagePath;
    // The status bar shows an earlier run's notice about its loader: take it back
    // once this run's loader is there.
    bool clearLoaderNotice = false;
    // The caption of the socket's own error report.
    QString socketErrorCaption;
};

// What runs on from one update to the next on one link.
struct LoaderLinkState {
    // Byte 1 of every frame, counted on before each frame and never reset.
    uint8_t sequence = 0;
    // The loader path of the last run; a board variant without a loader keeps it.
    QString loaderPath;
};

struct LoaderOutcome {
    enum class End {
        HandOver,     // the device takes the image next: by commands or the network update
        ReleaseOnly,  // nothing of the device's was touched: let go, no hand-over
        Stopped,      // the run stopped (its box shown, or a stop asked for): no hand-over
    } end = End::Stopped;
    bool loaderOpened = false;  // the loader file was read
    bool bytesSent = false;     // blocks reached the device (or the gauge moved past 0)
    QString loaderPath;         // the loader this run used
};

LoaderOutcome RunLoaderUpdate(LoaderLine& line, const LoaderUpdateRequest& request, LoaderLinkState& state,
                              op::Host& host);
