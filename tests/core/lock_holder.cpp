// Holds a write lock on a database from a process of its own:
// lock_holder DB MILLISECONDS. Prints "locked" once the lock is held, then
// keeps it for the given time (or until killed) without committing.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
    sqlite3_close(db);
    return 0;
}
