// Builds the template content database from its base schema script and the
// schema's later steps (src/store/SchemaSteps.cpp), so the template is always
// at the module's version:
//   mkdb <schema.sql> <content.db>
// The database is made under a temporary name and renamed into place once it
// is complete and closed, so no reader ever sees half a template.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "store/SchemaSteps.h"

namespace {

bool ReadText(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

void RemoveWithSidecars(const std::string& path) {
    std::remove(path.c_str());
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    std::remove((path + "-journal").c_str());
}

int Run(sqlite3* db, const std::string& script, const char* what) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) std::fprintf(stderr, "mkdb: %s failed (%d): %s\n", what, rc, message ? message : "");
    sqlite3_free(message);
    return rc;
}

// The base script, then each step with its version, each step in a transaction of its own.
int Apply(sqlite3* db, const std::string& schema) {
    int rc = Run(db, schema, "schema");
    for (const Schema::Step& step : Schema::Steps()) {
        if (rc != SQLITE_OK) break;
        rc = Run(db,
                 std::string("BEGIN;\n") + step.sql +
                     "\nPRAGMA user_version = " + std::to_string(step.version) + ";\nCOMMIT;",
                 "schema step");
    }
    return rc;
}

bool Build(const std::string& schema, const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        rc = Apply(db, schema);
    } else {
        std::fprintf(stderr, "mkdb: cannot create %s (%d): %s\n", path.c_str(), rc, sqlite3_errstr(rc));
    }
    // Closing the last connection folds the write-ahead log into the file and removes it.
    if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK) {
        std::fprintf(stderr, "mkdb: closing %s failed\n", path.c_str());
        rc = SQLITE_ERROR;
    }
    return rc == SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkdb <schema.sql> <content.db>\n");
        return 2;
    }
    std::string schema;
    if (!ReadText(argv[1], schema)) {
        std::fprintf(stderr, "mkdb: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string target = argv[2];
    std::string temporary = target + ".tmp";
    RemoveWithSidecars(temporary);
    if (!Build(schema, temporary)) {
        RemoveWithSidecars(temporary);
        return 1;
    }
    RemoveWithSidecars(target);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::perror("mkdb: rename");
        RemoveWithSidecars(temporary);
        return 1;
    }
    return 0;
}
