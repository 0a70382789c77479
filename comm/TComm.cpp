/*
 * Passes the owner on to TThreadComm and adds no behaviour.
 */
#include "comm/TComm.h"

TComm::TComm(QObject* Owner) : TThreadComm(Owner) {}

TComm::~TComm() = default;
