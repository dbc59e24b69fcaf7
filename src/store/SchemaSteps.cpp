#include "store/SchemaSteps.h"

namespace Schema {

namespace {

// 2: the receipt outbox. A receipt the host asked for waits here until the
// server took it, so neither a failing server nor the end of the process loses
// it. Times are milliseconds since the epoch (UTC), comparable across processes.
const char* const kReceiptOutbox = R"(
CREATE TABLE CHNL_RECEIPT_OUTBOX (
    ID           INTEGER PRIMARY KEY AUTOINCREMENT,
    ACTIVITY_ID  INTEGER NOT NULL DEFAULT 0,
    RECEIVER_ID  TEXT    NOT NULL DEFAULT '',
    FILE_ID      TEXT    NOT NULL DEFAULT '',
    RECEIPT_TYPE INTEGER NOT NULL DEFAULT 0,
    ORIGIN       INTEGER NOT NULL DEFAULT 0,
    QUEUED_AT    INTEGER NOT NULL DEFAULT 0,
    NEXT_AT      INTEGER NOT NULL DEFAULT 0,
    ATTEMPTS     INTEGER NOT NULL DEFAULT 0,
    LAST_ERROR   TEXT    NOT NULL DEFAULT ''
);
CREATE INDEX IDX_RECEIPT_OUTBOX_NEXT ON CHNL_RECEIPT_OUTBOX (NEXT_AT);
CREATE INDEX IDX_RECEIPT_OUTBOX_QUEUED ON CHNL_RECEIPT_OUTBOX (QUEUED_AT);
)";

}  // namespace

const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {{2, kReceiptOutbox}};
    return steps;
}

int32_t CurrentVersion() { return Steps().empty() ? kBaseVersion : Steps().back().version; }

}  // namespace Schema
