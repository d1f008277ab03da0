// Holds the write lock of a SQLite database until it is told to stop
// (SIGTERM or SIGINT), so that an end-to-end test can keep a catalogue
// command of the app waiting for exactly as long as it needs.
//   kvo-hold-write-lock <database file>
// Prints READY once the lock is held.
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: kvo-hold-write-lock <database file>\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, NULL);

    sqlite3* db = NULL;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) {
        fprintf(stderr, "kvo-hold-write-lock: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_busy_timeout(db, 10000);
    char* error = NULL;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", NULL, NULL, &error) != SQLITE_OK) {
        fprintf(stderr, "kvo-hold-write-lock: %s\n", error);
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    int signal_number = 0;
    sigwait(&stop, &signal_number);
    sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
    sqlite3_close(db);
    return 0;
}
