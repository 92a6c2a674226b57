// Device handles and transfers against the emulated board.
#include <cerrno>
#include <thread>
#include <vector>

#include "tests/i2c/i2c_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using i2c_test::lib;
using i2c_test::stderr_of;
using Fault = sim::I2cBoard::Fault;

constexpr uint8_t kRegs = 0x50;
constexpr uint8_t kOther = 0x51;

// Two register devices share one bus, and the handle dev is open on the first. The second stays
// closed, so that tests can open it themselves and examine the device list or the sharing of the
// line.
class I2cDevice : public i2c_test::BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    board.plug(kRegs, regs);
    board.plug(kOther, other);
    // The contents tell the devices apart: register 0x12 holds 0x12 in regs but 0xED in other.
    // Reading upwards, the values rise by one in regs and fall by one in other.
    for (int i = 0; i < 256; ++i) {
      regs->set_register(static_cast<uint8_t>(i), static_cast<uint8_t>(i));
      other->set_register(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i));
    }
    open_bus();
    dev = i2cDeviceOpen(bus, kRegs);
    ASSERT_NE(dev, nullptr);
    // Opening the device has produced traffic of its own; tests count and compare from an empty
    // record.
    board.log().clear();
    board.clear_exchanges();
  }
  void TearDown() override {
    // Comes before the base teardown and accepts null, so a test that closes dev itself must set
    // it to nullptr.
    i2cDeviceClose(dev);
    BoardFixture::TearDown();
  }
  std::shared_ptr<sim::RegisterDevice> regs = std::make_shared<sim::RegisterDevice>();
  std::shared_ptr<sim::RegisterDevice> other = std::make_shared<sim::RegisterDevice>();
  I2cDeviceHandle* dev = nullptr;
};

TEST_F(I2cDevice, WriteThenReadMoveTheBytesOnTheWire) {
  const Bytes data{0x10, 0xAA, 0xBB};
  EXPECT_EQ(i2cWrite(dev, data.data(), 3), 3);
  const uint8_t point[1] = {0x10};
  // The first byte of a write sets the register pointer. This one carries nothing else, so it
  // moves the pointer back to 0x10 and stores nothing.
  EXPECT_EQ(i2cWrite(dev, point, 1), 1);
  uint8_t buf[3] = {};
  EXPECT_EQ(i2cRead(dev, buf, 3), 3);
  // 0xAA and 0xBB were written to 0x10 and 0x11. The third byte is the initial content of register
  // 0x12, which shows that the write ended where it should.
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0xAA, 0xBB, 0x12}));

  auto ex = board.exchanges();
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_FALSE(ex[0].read);
  EXPECT_EQ(ex[0].length, 3);
  EXPECT_EQ(ex[0].data, data);
  EXPECT_EQ(ex[0].count, 3);
  EXPECT_TRUE(ex[2].read);
  EXPECT_EQ(ex[2].address, kRegs);
  // On the wire: header with the read bit, status, data. The board logs
  // what it sent once the write is done, which may be after the read.
  auto sent_bytes = [](const std::vector<sim::LogEntry>& log) {
    size_t n = 0;
    for (const auto& e : log)
      if (e.kind == sim::LogEntry::Kind::Sent) n += e.bytes.size();
    return n;
  };
  // Eight bytes are due: status and count for each of the two writes, then a status and three data
  // bytes for the read.
  board.log().wait_until([&](const auto& log) { return sent_bytes(log) >= 8; },
                         std::chrono::seconds(5));
  auto log = board.log().entries();
  Bytes wire_in, wire_out;
  for (const auto& e : log) {
    if (e.kind == sim::LogEntry::Kind::Received) wire_in.insert(wire_in.end(), e.bytes.begin(), e.bytes.end());
    if (e.kind == sim::LogEntry::Kind::Sent) wire_out.insert(wire_out.end(), e.bytes.begin(), e.bytes.end());
  }
  // The header holds the address shifted left by one, with the lowest bit set for a read: 0x50
  // becomes 0xA0 or 0xA1. The length follows, and for a write the data.
  EXPECT_EQ(wire_in, (Bytes{0xA0, 3, 0x10, 0xAA, 0xBB, 0xA0, 1, 0x10, 0xA1, 3}));
  EXPECT_EQ(wire_out, (Bytes{0, 3, 0, 1, 0, 0xAA, 0xBB, 0x12}));
}

TEST_F(I2cDevice, ZeroLengthTransfersAreHeaderAndStatusOnly) {
  uint8_t buf[1];
  // With length 0 no data moves either way, so the buffer can stay uninitialised.
  EXPECT_EQ(i2cRead(dev, buf, 0), 0);
  EXPECT_EQ(i2cWrite(dev, buf, 0), 0);
  auto ex = board.exchanges();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_TRUE(ex[0].read);
  EXPECT_EQ(ex[0].length, 0);
  EXPECT_FALSE(ex[1].read);
  EXPECT_EQ(ex[1].length, 0);
  EXPECT_TRUE(board.reopens().empty());
}

TEST_F(I2cDevice, LongReadCollectsDataArrivingInPieces) {
  // 5 ms apart: pieces of their own, yet far inside the 100 ms line time-out
  // even when a loaded machine delays the board's sending.
  board.set_read_pieces(7, 5000);
  uint8_t buf[255] = {};
  // At 7 bytes a piece there are about 36 gaps of 5 ms, some 180 ms in all. That exceeds a single
  // 100 ms time-out, so the time-out has to apply to the wait for the next piece and not to the
  // whole transfer.
  EXPECT_EQ(i2cRead(dev, buf, 255), 255);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(buf[i], i) << i;
}

struct FailureCase {
  const char* name;
  Fault fault;
  bool read;  // else write
  // -3 when the device does not acknowledge, -2 when the bus or the board fails, otherwise the
  // number of bytes taken.
  int result;
  std::string err;
  // Whether the library must send one break and reopen the line.
  bool reset;
};

// A missing acknowledge or a short count is a complete answer, and the line stays in step. After
// silence, an error status or data that breaks off, late bytes could still arrive and be taken for
// the next answer, so those cases reset the bus.
TEST_F(I2cDevice, TransferFailuresPrintTheirLineAndResetWhenTheLineIsSuspect) {
  const std::string timeout = "read: I2C bus give no response (time-out)\n";
  const FailureCase cases[] = {
      {"read nack", Fault::status(1), true, -3, lib("i2cRead", 678, "I2C device give no response\n"), false},
      {"read status 2", Fault::status(2), true, -2, lib("i2cRead", 682, "RS232C error\n"), true},
      {"read status 0xFF", Fault::status(0xFF), true, -2, lib("i2cRead", 686, "I2C bus unknown error\n"), true},
      {"read silence", Fault::silence(), true, -2, lib("i2cRead", 669, timeout), true},
      {"read stops at 3/8", Fault::data_stops_after(3), true, -2,
       lib("i2cRead", 700, "read: I2C bus give no response (time-out) at 3/8\n"), true},
      {"read stops at 0/8", Fault::data_stops_after(0), true, -2,
       lib("i2cRead", 700, "read: I2C bus give no response (time-out) at 0/8\n"), true},
      {"write nack", Fault::status(1), false, -3, lib("i2cWrite", 561, "I2C device give no response\n"), false},
      {"write status 2", Fault::status(2), false, -2, lib("i2cWrite", 565, "RS232C error\n"), true},
      {"write status 3", Fault::status(3), false, -2, lib("i2cWrite", 569, "I2C bus unknown error\n"), true},
      {"write silence", Fault::silence(), false, -2, lib("i2cWrite", 552, timeout), true},
      {"write no count", Fault::no_count(), false, -2, lib("i2cWrite", 593, timeout), true},
      {"write count below", Fault::count(5), false, 5,
       lib("i2cWrite", 602, "I2C device recieved only 5 Byte of 8 Byte\n"), false},
  };
  const Bytes data{0, 1, 2, 3, 4, 5, 6, 7};
  for (const auto& c : cases) {
    board.log().clear();
    board.add_fault(c.fault.at(kRegs));
    // The counter runs for the whole program, so just the difference belongs to this case.
    int before = i2c_test::breaks;
    int result = 0;
    uint8_t buf[8];
    // Cleared first, so that a zero afterwards shows the transfer left it alone.
    errno = 0;
    std::string err = stderr_of([&] {
      result = c.read ? i2cRead(dev, buf, 8) : i2cWrite(dev, data.data(), 8);
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_EQ(errno, 0) << c.name << ": transfers leave errno alone";
    EXPECT_EQ(i2c_test::breaks - before, c.reset ? 1 : 0) << c.name;
    if (c.reset) {
      // The break is counted on the library's side; this asks whether the reset also reached the
      // board.
      EXPECT_TRUE(reset_seen()) << c.name;
    } else {
      EXPECT_TRUE(board.reopens().empty()) << c.name;
    }
    // The fault is used up by now, and a line left out of step would spoil this exchange.
    EXPECT_EQ(i2cRead(dev, buf, 2), 2) << c.name << ": usable afterwards";
  }
}

TEST_F(I2cDevice, PartialWriteKeepsWhatTheDeviceTook) {
  // The limit counts the pointer byte too: the device takes 0x20, 1 and 2, and refuses 3 and 4.
  // Register 0x22 therefore keeps its initial 0x22.
  regs->set_accept_limit(3);
  const Bytes data{0x20, 1, 2, 3, 4};
  std::string err = stderr_of([&] { EXPECT_EQ(i2cWrite(dev, data.data(), 5), 3); });
  EXPECT_EQ(err, lib("i2cWrite", 602, "I2C device recieved only 3 Byte of 5 Byte\n"));
  EXPECT_EQ(regs->get_register(0x20), 1);
  EXPECT_EQ(regs->get_register(0x21), 2);
  EXPECT_EQ(regs->get_register(0x22), 0x22);
}

TEST_F(I2cDevice, NullHandlesAreRefusedWithoutTraffic) {
  uint8_t buf[2];
  std::string err = stderr_of([&] {
    // A null handle gives -1, apart from the -2 and -3 of a real transfer. Closing null prints
    // nothing, hence two lines below and not three.
    EXPECT_EQ(i2cRead(nullptr, buf, 2), -1);
    EXPECT_EQ(i2cWrite(nullptr, buf, 2), -1);
    i2cDeviceClose(nullptr);
  });
  EXPECT_EQ(err, lib("i2cRead", 631, "I2C device is NULL\n") + lib("i2cWrite", 514, "I2C device is NULL\n"));
  EXPECT_TRUE(line_untouched());
}

// Unlike a transfer, an open that meets silence or an error status does not reset the bus. The
// cases without traffic are refused before a byte is sent.
TEST_F(I2cDevice, OpenFailuresPrintTheirLineAndNeverReset) {
  const struct {
    const char* name;
    I2cBusHandle* bus;
    int address;
    Fault fault;
    // Says whether the fault is to be queued; the empty ones in the table are fillers.
    bool faulty;
    std::string err;
    int err_no;
    bool traffic;
  } cases[] = {
      {"null bus", nullptr, 0x10, {}, false, lib("i2cDeviceOpen", 359, "I2C bus is NULL\n"), EINVAL, false},
      {"address 0x80", bus, 0x80, {}, false, lib("i2cDeviceOpen", 365, "I2C device address is too big\n"), EINVAL, false},
      {"address 0xFF", bus, 0xFF, {}, false, lib("i2cDeviceOpen", 365, "I2C device address is too big\n"), EINVAL, false},
      {"already open", bus, kRegs, {}, false,
       lib("i2cDeviceOpen", 377, path + " - 0x50: I2C device has been already opend\n"), EIO, false},
      {"nobody there", bus, 0x33, {}, false, lib("i2cDeviceOpen", 431, "I2C device give no response\n"), EIO, true},
      {"status 2", bus, kOther, Fault::status(2), true, lib("i2cDeviceOpen", 435, "RS232C error\n"), EIO, true},
      {"status 9", bus, kOther, Fault::status(9), true, lib("i2cDeviceOpen", 439, "I2C bus unknown error\n"), EIO, true},
      {"silence", bus, kOther, Fault::silence(), true,
       lib("i2cDeviceOpen", 422, "I2C bus give no response (time-out)\n"), EIO, true},
  };
  for (const auto& c : cases) {
    board.log().clear();
    if (c.faulty) board.add_fault(c.fault);
    int before = i2c_test::breaks;
    // A non-null start value, so the null seen below must have come from the call.
    I2cDeviceHandle* d = reinterpret_cast<I2cDeviceHandle*>(1);
    // Where char is signed, 0x80 arrives as -128 and must still be refused as too big.
    std::string err = stderr_of([&] { d = i2cDeviceOpen(c.bus, static_cast<char>(c.address)); });
    int e = errno;
    EXPECT_EQ(d, nullptr) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_EQ(e, c.err_no) << c.name;
    EXPECT_EQ(i2c_test::breaks - before, 0) << c.name;
    EXPECT_EQ(!line_untouched(), c.traffic) << c.name;
    EXPECT_TRUE(board.reopens().empty()) << c.name;
  }
  // The list is as it was: the first handle works, the other address opens.
  uint8_t buf[1];
  EXPECT_EQ(i2cRead(dev, buf, 1), 1);
  I2cDeviceHandle* second = i2cDeviceOpen(bus, kOther);
  ASSERT_NE(second, nullptr);
  // The devices form a ring with bus->devices as its head and the newest first: head, second, dev,
  // head. Closing second must join the head to dev again.
  EXPECT_EQ(bus->devices->next, second);
  EXPECT_EQ(second->next, dev);
  EXPECT_EQ(dev->next, bus->devices);
  i2cDeviceClose(second);
  EXPECT_EQ(bus->devices->next, dev);
}

TEST_F(I2cDevice, ClosingTheBusOrphansItsDevices) {
  I2cDeviceHandle* second = i2cDeviceOpen(bus, kOther);
  ASSERT_NE(second, nullptr);
  i2cBusClose(bus);
  // Keeps the teardown from closing the bus twice. The device handles outlive the bus and still
  // have to be closed by their owner.
  bus = nullptr;
  EXPECT_EQ(dev->bus, nullptr);
  EXPECT_EQ(second->bus, nullptr);
  board.log().clear();
  uint8_t buf[2] = {};
  std::string err = stderr_of([&] {
    EXPECT_EQ(i2cRead(dev, buf, 2), -2);
    EXPECT_EQ(i2cWrite(second, buf, 2), -2);
  });
  EXPECT_EQ(err, lib("i2cRead", 641, "I2C bus has been already closed\n") +
                     lib("i2cWrite", 524, "I2C bus has been already closed\n"));
  EXPECT_TRUE(line_untouched());
  i2cDeviceClose(second);  // only frees it
}

// --- locking ------------------------------------------------------------------

TEST_F(I2cDevice, ConcurrentTransfersNeverInterleaveOnTheWire) {
  I2cDeviceHandle* second = i2cDeviceOpen(bus, kOther);
  ASSERT_NE(second, nullptr);
  // Drops the probe made by opening second, which would upset the exact count at the end.
  board.clear_exchanges();
  constexpr int kRounds = 150;
  std::atomic<int> bad{0};
  // Threads add to the atomic counter instead of using the test macros, and it is checked once
  // after they have joined. flip is set for the device whose values fall.
  auto worker = [&](I2cDeviceHandle* d, uint8_t reg, bool flip) {
    for (int i = 0; i < kRounds; ++i) {
      uint8_t r = static_cast<uint8_t>(reg + i % 16);
      if (i2cWrite(d, &r, 1) != 1) ++bad;
      uint8_t buf[4];
      // Another thread on the same handle may move the pointer in between;
      // the data still comes from this device.
      if (i2cRead(d, buf, 4) != 4) ++bad;
      // Holds wherever the pointer stands: starting at 0x80, other gives 0x7F, 0x7E, 0x7D, 0x7C.
      // The cast makes the step wrap at the ends of the byte range.
      for (int k = 1; k < 4; ++k)
        if (buf[k] != static_cast<uint8_t>(flip ? buf[k - 1] - 1 : buf[k - 1] + 1)) ++bad;
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(worker, dev, 0x00, false);
  threads.emplace_back(worker, dev, 0x40, false);
  threads.emplace_back(worker, second, 0x80, true);
  threads.emplace_back(worker, second, 0xC0, true);
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i)
      if (i2cBusHasDevice(bus, kRegs) != 1) ++bad;
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  auto ex = board.exchanges();
  // A round is two exchanges in each of the four workers and one probe, so nine, and 150 rounds
  // give 1350. Bytes mixed between threads would show up as a wrong count, address or status, or
  // as an incomplete exchange.
  EXPECT_EQ(ex.size(), static_cast<size_t>(kRounds * 9));
  for (const auto& e : ex) {
    EXPECT_TRUE(e.complete);
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(e.address == kRegs || e.address == kOther);
  }
  EXPECT_TRUE(board.reopens().empty());
  i2cDeviceClose(second);
}

// A device closed while its bus is closed: the device's close backs off the
// bus lock that the bus's close holds while it orphans the devices, so
// neither waits on the other. (A transfer racing a bus close is ruled out
// for callers: the two take the locks in opposite order.)
TEST_F(I2cDevice, DeviceCloseRacingBusCloseNeverDeadlocks) {
  // Which close comes first is up to the scheduler, so the race is repeated. A deadlock would show
  // as a hanging test, not as a failed check.
  for (int round = 0; round < 30; ++round) {
    I2cDeviceHandle* a = i2cDeviceOpen(bus, kOther);
    ASSERT_NE(a, nullptr);
    std::thread closer([a] { i2cDeviceClose(a); });
    i2cBusClose(bus);
    bus = nullptr;
    closer.join();
    // The bus close has orphaned dev, so this merely frees it. Both members are cleared before
    // reopening, so that an assertion failing below leaves the teardown no dangling pointer.
    i2cDeviceClose(dev);
    dev = nullptr;
    bus = i2cBusOpen(path.c_str());
    ASSERT_NE(bus, nullptr);
    dev = i2cDeviceOpen(bus, kRegs);
    ASSERT_NE(dev, nullptr);
  }
}

}  // namespace
