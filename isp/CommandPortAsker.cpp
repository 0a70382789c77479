/*
 * Asks a device for its identity over a private TCP link. The constructor fills in the link's
 * target, and each question builds a short-lived direct route over that link and sends one probe
 * through it.
 */
#include "isp/CommandPortAsker.h"

#include "ident/BusScanRun.h"
#include "isp/RestartLink.h"
#include "link/COM_Class.h"
#include "link/LinkFieldText.h"
#include "route/Route.h"

CommandPortAsker::CommandPortAsker(CommandPortPlan plan, op::Host& host)
    : plan_(std::move(plan)), host_(host), link_(std::make_unique<COM_Class>()) {
    link_->linkMode = LinkTcp;
    link_->tcpPort = plan_.port;
    // With port 0 or an address that CopyLinkFieldText refuses, Ask returns nullopt at once.
    usable_ = plan_.port != 0 && CopyLinkFieldText(link_->ipAddress, plan_.address);
}

CommandPortAsker::~CommandPortAsker() = default;

std::optional<DeviceIdentity> CommandPortAsker::Ask() {
    if (!usable_) return std::nullopt;
    bus::ScanRequest request;
    request.model = plan_.model;
    request.typeGroup = plan_.typeGroup;
    return AskReconnecting(*link_, [&] {
        route::DirectRoute route(*link_);
        return bus::ProbeOnce(route, host_, request, plan_.deviceId);
    });
}

void CommandPortAsker::Close() { link_->Close(); }
