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
// The version of the last step: what this module reads and writes.
int32_t CurrentVersion();

}  // namespace Schema
