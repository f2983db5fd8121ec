/*
 * Exercises opening, locking, appending to and reading ROM images on real files in a temporary
 * directory, with fifos, sockets, devices and renames in place of faked calls. A test opens an
 * image into a RomImage, changes what its name refers to or what the system permits, then locks or
 * writes through the same object. The file's bytes are compared afterwards, so a wrong write shows
 * even when the returned status is right. Writing takes a RunSignals that must outlive the write,
 * and let_through is called once a write is done.
 */
#include "rom_image.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "file_source.h"
#include "romblock.h"
#include "support/files.h"
#include "support/rom_blocks.h"

namespace romskin::test {
namespace {

TEST(RomExists, IsTrueOnlyForAFileThatCanBeReadAndNeverWaitsOnAFifo) {
    TempDir dir;
    write_file(dir.file("rom.gba"), Bytes(3));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_TRUE(rom_exists(dir.file("rom.gba").c_str()));
    EXPECT_TRUE(rom_exists(dir.file("fifo").c_str()));  // returns at once, with no writer
    EXPECT_FALSE(rom_exists(dir.file("missing.gba").c_str()));
    EXPECT_FALSE(file_exists(dir.file("missing.gba")));
}

// A Unix socket bound at path, closed (the name stays) when the object goes.
class BoundSocket {
public:
    explicit BoundSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and at most size - 1 bytes are copied, so sun_path keeps its
        // terminating zero. A longer path would be cut and the socket bound under another name.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // The object owns the descriptor; a copy would close the same number a second time.
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    [[nodiscard]] bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

TEST(RomExists, IsTrueForASocketWhichIsThenNotOpenedForAppending) {
    TempDir dir;
    const BoundSocket sock(dir.file("sock"));
    ASSERT_TRUE(sock.bound());
    EXPECT_TRUE(rom_exists(dir.file("sock").c_str()));
    RomImage rom;
    // A socket's name cannot be opened with open(), so a name that exists may still be refused
    // here.
    EXPECT_FALSE(open_rom_for_append(dir.file("sock").c_str(), rom));
}

TEST(WriteRomBlock, AddsTheBlockBehindWhatIsThere) {
    TempDir dir;
    const std::string path = dir.file("rom.gba");
    const Bytes before(100, 0x5A);
    write_file(path, before);
    const Bytes block = framed("BACKGRND", {1, 2, 3, 4, 5});
    RunSignals signals;
    // Each run opens the image anew because write_rom_block leaves the descriptor closed. The
    // 5-byte payload makes a 20-byte block (12 header, 5 payload, 3 fill), so the file grows from
    // 100 to 120 and then 140 bytes.
    for (int run = 1; run <= 2; ++run) {
        RomImage rom;
        ASSERT_TRUE(open_rom_for_append(path.c_str(), rom));
        EXPECT_EQ(write_rom_block(rom, block, signals), RomWrite::Written);
        EXPECT_FALSE(rom.fd.is_open());
        signals.let_through();
    }
    EXPECT_EQ(read_file(path), concat(concat(before, block), block));
}

TEST(WriteRomBlock, ReportsAFailedWriteAndCutsTheFileBack) {
    TempDir dir;
    const std::string path = dir.file("rom.gba");
    write_file(path, Bytes(7, 1));
    RomImage rom;
    ASSERT_TRUE(open_rom_for_append(path.c_str(), rom));
    // The file-size limit lets 5 bytes of the block through, then refuses the rest.
    RunSignals signals;  // SIGXFSZ ignored: the write fails with EFBIG
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // 12 is the 7 bytes already there plus 5 of the 16-byte block. Only the soft limit is lowered:
    // an unprivileged process could not raise the hard one again.
    const rlimit limit{12, old_limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const RomWrite result = write_rom_block(rom, framed("BACKGRND", {1, 2, 3}), signals);
    // The limit holds for the whole process, so it is put back before the expectations, whose
    // output may itself go to a file.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    EXPECT_EQ(result, RomWrite::Failed);
    // The 5 bytes that got through must be gone again, leaving the length the file had before the
    // write.
    EXPECT_EQ(read_file(path), Bytes(7, 1));
}

// Another run holds the lock while the image is renamed and a new file takes
// its name: the waiting run must append to the file the name now shows.
TEST(WriteRomBlock, AnImageRenamedWhileTheRunWaitsForTheLockGetsNoBlockAndTheNameDoes) {
    TempDir dir;
    const std::string path = dir.file("rom.gba");
    const std::string moved = dir.file("moved.gba");
    write_file(path, Bytes(10, 1));
    // flock locks belong to the open file description, so this separate open conflicts with the
    // image's own descriptor although both are in one process.
    const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    RomImage rom;
    // The image is opened before the thread starts, so its descriptor refers to the file that is
    // about to be renamed.
    ASSERT_TRUE(open_rom_for_append(path.c_str(), rom));
    std::thread other([&] {
        // The pause lets write_rom_block reach the held lock first. If it gets there later, the
        // name already shows the new file and the expected result is the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Rename and new file both come before the close. Were the lock released in between, the
        // waiting run could find no file under the name and report Busy, as in the next test.
        ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
        write_file(path, Bytes(20, 2));
        close(holder);  // releases the lock
    });
    RunSignals signals;
    const Bytes block = framed("CARDBACK", {9, 8, 7});
    const RomWrite result = write_rom_block(rom, block, signals);
    other.join();
    signals.let_through();
    EXPECT_EQ(result, RomWrite::Written);
    EXPECT_EQ(read_file(moved), Bytes(10, 1));
    EXPECT_EQ(read_file(path), concat(Bytes(20, 2), block));
}

TEST(WriteRomBlock, AnImageWhoseNameIsGoneGetsNothingAndIsReportedBusy) {
    TempDir dir;
    const std::string path = dir.file("rom.gba");
    const std::string moved = dir.file("moved.gba");
    write_file(path, Bytes(10, 1));
    RomImage rom;
    ASSERT_TRUE(open_rom_for_append(path.c_str(), rom));
    // The descriptor still refers to the file, now moved.gba, but nothing stands under the path.
    // The run must neither write to the moved file nor create a new one.
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    RunSignals signals;
    EXPECT_EQ(write_rom_block(rom, framed("CARDBACK", {1}), signals), RomWrite::Busy);
    signals.let_through();
    EXPECT_FALSE(rom.fd.is_open());
    EXPECT_EQ(read_file(moved), Bytes(10, 1));
    EXPECT_FALSE(file_exists(path));
}

TEST(OpenRomForAppend, OpensOnlyARegularFileAndNeverWaits) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // A plain open of the fifo for writing would block until a reader came, so a hang here is a
    // failure too. The two devices can be opened for writing but are not regular files.
    for (const std::string& path :
         {dir.path(), dir.file("missing.gba"), dir.file("fifo"), std::string("/dev/null"), std::string("/dev/full")}) {
        SCOPED_TRACE(path);
        RomImage rom;
        EXPECT_FALSE(open_rom_for_append(path.c_str(), rom));
        EXPECT_FALSE(rom.fd.is_open());
    }
    EXPECT_FALSE(file_exists(dir.file("missing.gba")));
}

TEST(OpenRomForCut, OpensOnlyAnExistingRegularFileAndTellsAMissingOne) {
    TempDir dir;
    write_file(dir.file("rom.gba"), Bytes(5, 3));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        RomOpen result;
    };
    // A path that goes through a regular file as if it were a directory counts as Missing, not
    // Refused.
    for (const Case& c : {Case{dir.file("rom.gba"), RomOpen::Opened}, Case{dir.file("missing.gba"), RomOpen::Missing},
                          Case{dir.file("rom.gba/inside"), RomOpen::Missing}, Case{dir.path(), RomOpen::Refused},
                          Case{dir.file("fifo"), RomOpen::Refused}, Case{"/dev/null", RomOpen::Refused}}) {
        SCOPED_TRACE(c.path);
        RomImage rom;
        EXPECT_EQ(open_rom_for_cut(c.path.c_str(), rom), c.result);
        EXPECT_EQ(rom.fd.is_open(), c.result == RomOpen::Opened);
    }
    EXPECT_FALSE(file_exists(dir.file("missing.gba")));
    EXPECT_EQ(read_file(dir.file("rom.gba")), Bytes(5, 3));
}

TEST(LockRom, LocksTheFileTheNameNamesAndTellsANameThatIsGone) {
    TempDir dir;
    const std::string path = dir.file("rom.gba");
    write_file(path, Bytes(10, 1));
    {
        RomImage rom;
        ASSERT_EQ(open_rom_for_cut(path.c_str(), rom), RomOpen::Opened);
        EXPECT_EQ(lock_rom(rom), RomLock::Held);
        EXPECT_TRUE(rom.fd.is_open());
    }
    {
        RomImage rom;
        ASSERT_EQ(open_rom_for_cut(path.c_str(), rom), RomOpen::Opened);
        // The name goes away between opening and locking. lock_rom reports this as Replaced and
        // closes the descriptor, where write_rom_block reports Busy.
        ASSERT_EQ(rename(path.c_str(), dir.file("moved.gba").c_str()), 0);
        EXPECT_EQ(lock_rom(rom), RomLock::Replaced);
        EXPECT_FALSE(rom.fd.is_open());
    }
    // Another file under the name than the one opened: the name is opened
    // again, and that file is locked (a held lock is Busy: unskin's tests).
    write_file(path, Bytes(4, 2));
    {
        RomImage rom;
        ASSERT_EQ(open_rom_for_cut(dir.file("moved.gba").c_str(), rom), RomOpen::Opened);
        // Pairs a descriptor on the 10-byte moved file with the name of the 4-byte one, the state
        // a replacement after opening would leave. The length of 4 below proves that the
        // descriptor was switched.
        rom.path = path.c_str();
        EXPECT_EQ(lock_rom(rom), RomLock::Held);
        std::uint64_t length = 0;
        EXPECT_TRUE(rom_length(rom, length));
        EXPECT_EQ(length, 4u);
    }
    EXPECT_EQ(read_file(path), Bytes(4, 2));
    EXPECT_EQ(read_file(dir.file("moved.gba")), Bytes(10, 1));
}

// The bytes come from the file that was opened, from the offset given on,
// whatever its name names by then.
TEST(DescriptorSource, ReadsTheOpenFileByOffsetWhateverItsNameNames) {
    TempDir dir;
    const std::string path = dir.file("rom.gba");
    Bytes bytes(3000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The pattern repeats only after 256 bytes, so a read from a slightly wrong offset shows:
        // byte 1000 is 7001 mod 256 = 89, byte 1001 is 96.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    write_file(path, bytes);
    std::uint64_t length = 0;
    const Descriptor fd = open_regular_for_reading(path.c_str(), length);
    ASSERT_TRUE(fd.is_open());
    ASSERT_EQ(rename(path.c_str(), dir.file("moved.gba").c_str()), 0);
    // The new file has the same length, so reading through the name would give wrong bytes rather
    // than a short count.
    write_file(path, Bytes(3000, 0xEE));

    // The position moves from 1000 to 1600 by the read and to 2500 by the skip, which leaves 500
    // of the 3000 bytes.
    DescriptorSource from(fd, 1000);
    Bytes got(600);
    EXPECT_EQ(read_bytes(from.source(), got), 600u);
    EXPECT_EQ(got, Bytes(bytes.begin() + 1000, bytes.begin() + 1600));
    EXPECT_EQ(skip_bytes(from.source(), 900), 900u);
    got.assign(1000, 0);
    EXPECT_EQ(read_bytes(from.source(), got), 500u);  // the end of the file
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 500), Bytes(bytes.begin() + 2500, bytes.end()));
    // At the end there is nothing to pass over, and the count says so.
    EXPECT_EQ(skip_bytes(from.source(), 10), 0u);
    EXPECT_EQ(read_bytes(from.source(), got), 0u);
    EXPECT_FALSE(source_failed(from.source()));
    // A skip over the end passes over what is left, and tells how much.
    struct Case {
        std::uint64_t start;
        std::uint64_t count;
        std::uint64_t passed;
    };
    // A start past the end passes over nothing and is no failure. In the last case start plus
    // count wraps round to 0 in 64 bits, yet the 2999 bytes left must be counted.
    for (const Case c : {Case{2990, 100, 10}, Case{2990, 10, 10}, Case{0, 3001, 3000}, Case{3000, 1, 0},
                         Case{5000, 1, 0}, Case{1, ~std::uint64_t{0}, 2999}}) {
        SCOPED_TRACE(c.start);
        DescriptorSource near_end(fd, c.start);
        EXPECT_EQ(skip_bytes(near_end.source(), c.count), c.passed);
        EXPECT_EQ(read_bytes(near_end.source(), got), 0u);
        EXPECT_FALSE(source_failed(near_end.source()));
    }
    // Bytes passed over before the end are not read, and what follows is.
    DescriptorSource inside(fd, 100);
    EXPECT_EQ(skip_bytes(inside.source(), 2800), 2800u);
    EXPECT_EQ(read_bytes(inside.source(), got), 100u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 100), Bytes(bytes.begin() + 2900, bytes.end()));
}

}  // namespace
}  // namespace romskin::test
