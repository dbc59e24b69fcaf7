#include "store/SchemaSteps.h"

#include <string>

namespace Schema {

namespace {

// 2: the receipt outbox. A receipt the host asked for waits here until the
// server took it, so neither a failing server nor the end of the process loses
// it. Times are milliseconds since the epoch (UTC), comparable across processes.
// A row is claimed by one process (CLAIMED_BY, until CLAIM_UNTIL) while it is
// sent. Every part is made only where missing: a database may carry the table
// already (made by hand, or by an earlier build of the step).
const std::vector<Column>& OutboxColumns() {
    static const std::vector<Column> columns = {
        {"ACTIVITY_ID", "INTEGER NOT NULL DEFAULT 0"},  {"RECEIVER_ID", "TEXT NOT NULL DEFAULT ''"},
        {"FILE_ID", "TEXT NOT NULL DEFAULT ''"},        {"RECEIPT_TYPE", "INTEGER NOT NULL DEFAULT 0"},
        {"ORIGIN", "INTEGER NOT NULL DEFAULT 0"},       {"QUEUED_AT", "INTEGER NOT NULL DEFAULT 0"},
        {"NEXT_AT", "INTEGER NOT NULL DEFAULT 0"},      {"ATTEMPTS", "INTEGER NOT NULL DEFAULT 0"},
        {"LAST_ERROR", "TEXT NOT NULL DEFAULT ''"},     {"CLAIMED_BY", "TEXT NOT NULL DEFAULT ''"},
        {"CLAIM_UNTIL", "INTEGER NOT NULL DEFAULT 0"},  {"FIRST_FAILED_AT", "INTEGER NOT NULL DEFAULT 0"},
        {"LAST_FAILED_AT", "INTEGER NOT NULL DEFAULT 0"}, {"REJECTIONS", "INTEGER NOT NULL DEFAULT 0"},
        {"REFUSED_TOKEN", "TEXT NOT NULL DEFAULT ''"},
    };
    return columns;
}

std::string OutboxScript() {
    std::string script = "CREATE TABLE IF NOT EXISTS CHNL_RECEIPT_OUTBOX (\n    ID INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const Column& column : OutboxColumns())
        script += std::string(",\n    ") + column.name + " " + column.definition;
    return script +
           "\n);\n"
           "CREATE INDEX IF NOT EXISTS IDX_RECEIPT_OUTBOX_NEXT ON CHNL_RECEIPT_OUTBOX (NEXT_AT);\n"
           "CREATE INDEX IF NOT EXISTS IDX_RECEIPT_OUTBOX_QUEUED ON CHNL_RECEIPT_OUTBOX (QUEUED_AT);\n";
}

}  // namespace

const std::vector<Column>& ReceiptOutboxColumns() { return OutboxColumns(); }

const char* ReceiptOutboxScript() {
    static const std::string script = OutboxScript();
    return script.c_str();
}

const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {{2, ReceiptOutboxScript()}};
    return steps;
}

int32_t CurrentVersion() { return Steps().empty() ? kBaseVersion : Steps().back().version; }

}  // namespace Schema
