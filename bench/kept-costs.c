/* What each promise of a T pass costs on its own, timed in one process the way keldron pays it
 * (bench/kept-costs builds and runs this on a scratch image and on a loop device over it):
 *   argv: TARGET DIRECTORY [block]   (DIRECTORY: where the record is made; "block": TARGET is one)
 * Each figure is the median over REPETITIONS rounds, each round after 3 ms of idling (as a pass
 * follows the menu), in microseconds. The transfers themselves are not timed here: they are the
 * floor of bench/first-sector-test. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#define REPETITIONS 41
#define TRANSFERS 14

static double Now(void) {
    struct timespec At;
    clock_gettime(CLOCK_MONOTONIC, &At);
    return At.tv_sec * 1e6 + At.tv_nsec / 1e3;
}

static void SetTimer(int Timer, long Milliseconds) {
    struct itimerspec When = {{0, 0}, {0, Milliseconds * 1000000L}};
    timerfd_settime(Timer, 0, &When, NULL);
}

static int Ascending(const void* One, const void* Other) {
    double A = *(const double*)One, B = *(const double*)Other;
    return A < B ? -1 : A > B;
}

static double Median(double* Values, int Count) {
    qsort(Values, (size_t)Count, sizeof *Values, Ascending);
    return Values[Count / 2];
}

/* The look for the loop devices over a file made at each hold, as it was: every bound one is
 * opened and asked. Each:1 reads every loop device's number and then looks for its loop/offset,
 * through /sys/block (the first look); 0 looks once for each one's loop directory below the
 * virtual devices' directory and reads the number of a bound one only (the walk below sysfs). */
static void AskLoop(const char* Name) {
    char Path[300];
    struct stat Status;
    snprintf(Path, sizeof Path, "/dev/%s", Name);
    int Node = open(Path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Node < 0) return;
    struct loop_info64 Info;
    if (fstat(Node, &Status) == 0) ioctl(Node, LOOP_GET_STATUS64, &Info);
    close(Node);
}

/* The look as it is now: the whole loop devices named in the kernel's list of the block devices
 * that have a size, each asked. */
static void LookForListedLoops(void) {
    FILE* List = fopen("/proc/partitions", "re");
    if (List == NULL) return;
    char Line[512], Name[256];
    unsigned Major, Minor;
    unsigned long long Blocks;
    while (fgets(Line, sizeof Line, List) != NULL) {
        if (sscanf(Line, " %u %u %llu %255s", &Major, &Minor, &Blocks, Name) != 4) continue;
        if (strncmp(Name, "loop", 4) != 0 || Name[4] == 0 || strspn(Name + 4, "0123456789") != strlen(Name + 4)) continue;
        AskLoop(Name);
    }
    fclose(List);
}

static void LookForLoops(int Each) {
    DIR* Listing = opendir(Each ? "/sys/block" : "/sys/devices/virtual/block");
    if (Listing == NULL) return;
    int Fd = dirfd(Listing);
    struct dirent* Entry;
    while ((Entry = readdir(Listing)) != NULL) {
        char Path[300], Value[64];
        struct stat Status;
        if (strncmp(Entry->d_name, "loop", 4) != 0) continue;
        if (Each) {
            snprintf(Path, sizeof Path, "%s/dev", Entry->d_name);
            int Number = openat(Fd, Path, O_RDONLY | O_CLOEXEC);
            if (Number >= 0) {
                if (read(Number, Value, sizeof Value - 1) < 0) Value[0] = 0;
                close(Number);
            }
            snprintf(Path, sizeof Path, "%s/loop/offset", Entry->d_name);
            int Offset = openat(Fd, Path, O_RDONLY | O_CLOEXEC);
            if (Offset < 0) continue;
            close(Offset);
        } else {
            snprintf(Path, sizeof Path, "%s/loop", Entry->d_name);
            if (fstatat(Fd, Path, &Status, 0) != 0) continue;
            snprintf(Path, sizeof Path, "%s/dev", Entry->d_name);
            int Number = openat(Fd, Path, O_RDONLY | O_CLOEXEC);
            if (Number >= 0) {
                if (read(Number, Value, sizeof Value - 1) < 0) Value[0] = 0;
                close(Number);
            }
        }
        AskLoop(Entry->d_name);
    }
    closedir(Listing);
}

int main(int Count, char** Arguments) {
    if (Count < 3) {
        fprintf(stderr, "usage: kept-costs TARGET DIRECTORY [block]\n");
        return 2;
    }
    int Block = Count > 3;
    int Drive = open(Arguments[1], O_RDWR | O_DSYNC | O_DIRECT | O_CLOEXEC);
    int Directory = open(Arguments[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    void* Buffer;
    if (Drive < 0 || Directory < 0 || posix_memalign(&Buffer, 4096, 4096) != 0) {
        perror("kept-costs");
        return 1;
    }
    if (pread(Drive, Buffer, 512, 0) != 512) {
        perror("kept-costs: read");
        return 1;
    }
    /* The screen: a pseudo-terminal whose other side a child reads at once, as a terminal does. */
    int Master, Slave;
    if (openpty(&Master, &Slave, NULL, NULL, NULL) != 0) return 1;
    pid_t Reader = fork();
    if (Reader == 0) {
        close(Slave);
        static char Got[65536];
        for (;;) {
            fd_set Ready;
            FD_ZERO(&Ready);
            FD_SET(Master, &Ready);
            select(Master + 1, &Ready, NULL, NULL, NULL);
            if (read(Master, Got, sizeof Got) <= 0) _exit(0);
        }
    }
    char Line[340];
    memset(Line, 'x', sizeof Line);
    double LookBefore[REPETITIONS], LookWalk[REPETITIONS], LookNow[REPETITIONS], Sizes[REPETITIONS], Screen[REPETITIONS];
    double Checked[REPETITIONS], Plain[REPETITIONS], Synced[REPETITIONS], Made[REPETITIONS], Locked[REPETITIONS];
    double ReadBack[REPETITIONS], Late[REPETITIONS];
    static char Text[TRANSFERS * 330];
    memset(Text, 'x', sizeof Text);
    int Timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (Timer < 0) return 1;
    int CheckedCount = 0, PlainCount = 0;
    for (int Round = 0; Round < REPETITIONS * 2; ++Round) {
        int At = Round / 2;
        struct timespec Idle = {0, 3000000};
        nanosleep(&Idle, NULL);
        double Locking = Now();
        flock(Drive, LOCK_EX);
        double Started = Now();
        LookForLoops(1);
        double Between = Now();
        LookForLoops(0);
        double Walked = Now();
        LookForListedLoops();
        double Looked = Now();
        /* The transfers, each after its size check and its screen text: only those two are timed.
         * The screen's text goes out by turns as it did (a write before each transfer) and as it
         * does now (the late flush armed before the first transfer; at the end the timer disarmed
         * and all the text in one write). */
        double SizeTime = 0, ScreenTime = 0;
        size_t Held = 0;
        for (int Transfer = 0; Transfer < TRANSFERS; ++Transfer) {
            double Before = Now();
            if (Block) {
                unsigned long long Bytes;
                int ReadOnly;
                ioctl(Drive, BLKGETSIZE64, &Bytes);
                if (Transfer % 2 == 0) ioctl(Drive, BLKROGET, &ReadOnly);
            } else {
                struct statx Status;
                statx(Drive, "", AT_EMPTY_PATH, STATX_SIZE, &Status);
            }
            double Checked = Now();
            if (Round % 2 == 0) {
                if (write(Slave, Line, Transfer % 2 ? 60 : 330) < 0) return 1;
            } else {
                if (Transfer == 0) SetTimer(Timer, 20);
                Held += Transfer % 2 ? 60 : 330;
            }
            double Shown = Now();
            SizeTime += Checked - Before;
            ScreenTime += Shown - Checked;
            if ((Transfer % 2 ? pread(Drive, Buffer, 512, 0) : pwrite(Drive, Buffer, 512, 0)) != 512) {
                perror("kept-costs: transfer");
                return 1;
            }
        }
        /* The record, made durable as keldron makes it, then removed: by turns plainly, or as
         * keldron removes it (renamed to a name of its own, looked at through a descriptor, read,
         * unlinked); the directory's fsync after the unlink is timed apart. */
        if (Round % 2) {
            double Showing = Now();
            SetTimer(Timer, 0);
            if (write(Slave, Text, Held) < 0) return 1;
            ScreenTime += Now() - Showing;
        }
        double WritingBack = Now();
        if (pwrite(Drive, Buffer, 512, 0) != 512) return 1;
        double ReadingBack = Now();
        if (pread(Drive, Buffer, 512, 0) != 512) return 1;
        double ReadBackDone = Now();
        (void)WritingBack;
        struct stat Status;
        char Record[16385];
        double Making = Now();
        int File = openat(Directory, "cost.kept.new", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (File < 0 || write(File, Line, sizeof Line) != sizeof Line || fsync(File) != 0 ||
            renameat(Directory, "cost.kept.new", Directory, "cost.kept") != 0 || fsync(Directory) != 0) {
            perror("kept-costs: record");
            return 1;
        }
        double Removing = Now();
        double MadeTime = Removing - Making;
        if (Round % 2) {
            renameat2(Directory, "cost.kept", Directory, "cost.kept.gone", RENAME_NOREPLACE);
            fstatat(Directory, "cost.kept.gone", &Status, AT_SYMLINK_NOFOLLOW);
            int Gone = openat(Directory, "cost.kept.gone", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            fstat(Gone, &Status);
            while (read(Gone, Record, sizeof Record) > 0) {
            }
            close(Gone);
            unlinkat(Directory, "cost.kept.gone", 0);
        } else {
            unlinkat(Directory, "cost.kept", 0);
        }
        double Removed = Now();
        fsync(Directory);
        double Done = Now();
        close(File);
        flock(Drive, LOCK_UN);
        if (Round % 2) {
            Checked[CheckedCount++] = Removed - Removing;
            Late[At] = ScreenTime;
        } else {
            Plain[PlainCount++] = Removed - Removing;
        }
        if (Round % 2 == 0) {
            LookBefore[At] = Between - Started;
            LookWalk[At] = Walked - Between;
            LookNow[At] = Looked - Walked;
            Sizes[At] = SizeTime;
            Screen[At] = ScreenTime;
            Synced[At] = Done - Removed;
            Made[At] = MadeTime;
            Locked[At] = Started - Locking;
            ReadBack[At] = ReadBackDone - ReadingBack;
        }
    }
    kill(Reader, SIGKILL);
    printf("drive locked (flock): %.1f us\n", Median(Locked, REPETITIONS));
    printf("record made durable before the first pattern (write, fsync, rename, directory fsync): %.1f us\n",
           Median(Made, REPETITIONS));
    printf("write-back read back: %.1f us\n", Median(ReadBack, REPETITIONS));
    printf("loop-device look at a hold: %.1f us at first, %.1f us as a walk below sysfs, %.1f us now (the list)\n",
           Median(LookBefore, REPETITIONS), Median(LookWalk, REPETITIONS), Median(LookNow, REPETITIONS));
    printf("size checks before the %d transfers: %.1f us\n", TRANSFERS, Median(Sizes, REPETITIONS));
    printf("screen text: flushed before each transfer (%d writes to a terminal) %.1f us; flushed late (a timer armed"
           " and disarmed, one write) %.1f us\n", TRANSFERS, Median(Screen, REPETITIONS), Median(Late, REPETITIONS));
    printf("record removed as this run's (own name, look, unlink): %.1f us; a plain unlink: %.1f us\n",
           Median(Checked, CheckedCount), Median(Plain, PlainCount));
    printf("directory fsync after the unlink: %.1f us\n", Median(Synced, REPETITIONS));
    return 0;
}
