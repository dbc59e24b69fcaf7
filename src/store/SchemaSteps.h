// The versions of a user database's schema, in one list. Version 1 is what
// deploy/data/schema.sql makes (release 0.1.0), and that script stays as it
// is; every later change is a step here. The template database is the script
// followed by every step; a user's older database takes the steps it lacks
// when it is opened (SchemaUpgrade.h). This file needs SQLite only, so the
// template builder (tools/mkdb) compiles it too.
#pragma once

#include <cstdint>
#include <vector>

namespace Schema {

// The version deploy/data/schema.sql sets.
constexpr int32_t kBaseVersion = 1;

struct Step {
    int32_t version;  // the version a database is at after the step
    const char* sql;  // one script; it neither begins nor ends a transaction
};

// Every step after the base, in version order without gaps.
const std::vector<Step>& Steps();
// The receipt outbox's columns after its ID, and the step that makes the
// table: it runs again harmlessly on a database that has it, so the outbox
// mends with it a version-2 database without the table, and adds the columns
// an older table lacks.
struct Column {
    const char* name;
    const char* definition;
};
const std::vector<Column>& ReceiptOutboxColumns();
const char* ReceiptOutboxScript();
// The version of the last step: what this module reads and writes.
int32_t CurrentVersion();

}  // namespace Schema
