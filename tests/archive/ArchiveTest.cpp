/*
 * Tests CArchive, the binary reader and writer of persistent objects, by writing with it into
 * memory and comparing the bytes with hand-built ones, then reading them back. The tests cover
 * little-endian primitives, escaped counts, text lengths, and tagged objects that share one index
 * space between classes and objects. They also cover the cause each bad input raises, buffers of
 * several sizes, blocks written straight to the file between archive items, and the files CFile
 * refuses to open. Point, Other, Nest and Plain are small persistent classes, and Registry lists
 * the ones a load may create by name. Stored and Loader bind that registry to the support helpers,
 * and CauseOf turns a thrown CArchiveException into its cause.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/MemFile.h"
#include "archive/ObArray.h"
#include "tests/support/ArchiveBytes.h"

namespace {

using namespace testing_support;

// A persistent class with one DWORD field; it counts its live instances so tests can see
// what the archive created and deleted.
class Point : public CObject {
 public:
  static const CClassRecord& Class() {
    // The record is a function-local static, so each call returns the same object. Its schema 9
    // must match the schema word in the file: the "older schema" case stores 8 and gets badSchema.
    static const CClassRecord record{"CSample", 9, &CreateObjectOf<Point>, &CObject::Class()};
    return record;
  }
  const CClassRecord& GetClassRecord() const override { return Class(); }
  // Both constructors and the destructor keep `live` up to date, so a test can see whether a
  // failed load left objects behind.
  Point() { ++live; }
  explicit Point(std::uint32_t v) : value(v) { ++live; }
  ~Point() override { --live; }
  // The value travels as four little-endian bytes, the `1, 0, 0, 0` that follow each point in the
  // expected streams.
  void Persist(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << value;
    } else {
      ar >> value;
    }
  }
  std::uint32_t value = 0;
  // Shared by every test in the binary, so each test that checks it must free all the Points it
  // loaded.
  static inline int live = 0;
};

// Another class, to test class checks and shared indices.
class Other : public CObject {
 public:
  static const CClassRecord& Class() {
    static const CClassRecord record{"COther", 9, &CreateObjectOf<Other>, &CObject::Class()};
    return record;
  }
  const CClassRecord& GetClassRecord() const override { return Class(); }
};

// A class whose objects hold one nested object, as deep as the file says.
class Nest : public CObject {
 public:
  static const CClassRecord& Class() {
    static const CClassRecord record{"CNest", 9, &CreateObjectOf<Nest>, &CObject::Class()};
    return record;
  }
  const CClassRecord& GetClassRecord() const override { return Class(); }
  // Deleting a loaded Nest frees its whole chain. A Nest built by hand must therefore have `child`
  // cleared if the child is not on the heap.
  ~Nest() override { delete child; }
  // Loading recurses through LoadObject once per level, so the depth of the file becomes the depth
  // of the recursion.
  void Persist(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar.StoreObject(child);
    } else {
      child = ar.LoadObject();
    }
  }
  CObject* child = nullptr;
};

// A class that cannot be archived behind a tag.
class Plain : public CObject {
 public:
  // No factory and kNotArchivable: storing one throws CNotSupportedException, as the last object
  // test checks.
  static const CClassRecord& Class() {
    static const CClassRecord record{"CPlain", CClassRecord::kNotArchivable, nullptr,
                                     &CObject::Class()};
    return record;
  }
  const CClassRecord& GetClassRecord() const override { return Class(); }
};

// 63 characters is the longest name that loads; the same name with 64 characters is refused as
// badClass.
const std::string kLongName(63, 'N');
// Built with Other's factory, so an object loaded under this name is an Other.
const CClassRecord kLongNamed{kLongName.c_str(), 9, &CreateObjectOf<Other>, &CObject::Class()};

// Plain is left out. Any class name not in this list is badClass on load.
const ClassRegistry& Registry() {
  static const ClassRegistry registry{&Point::Class(), &Other::Class(), &Nest::Class(),
                                      &CObArray::Class(), &kLongNamed};
  return registry;
}

// Runs `write` against an in-memory store archive that uses the test registry and returns the
// bytes. 4096 is the buffer the other sizes are compared against.
Bytes Stored(const std::function<void(CArchive&)>& write, std::size_t bufferSize = 4096) {
  return testing_support::Stored(write, &Registry(), bufferSize);
}

struct Loader : testing_support::Loader {
  explicit Loader(Bytes bytes, std::size_t bufferSize = 4096)
      : testing_support::Loader(std::move(bytes), &Registry(), bufferSize) {}
};

// Any exception other than CArchiveException passes through. When nothing is thrown, it adds a
// non-fatal failure and returns a value-initialized Cause.
CArchiveException::Cause CauseOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const CArchiveException& e) {
    return e.cause();
  }
  ADD_FAILURE() << "no archive exception";
  return CArchiveException::Cause{};
}

TEST(ArchivePrimitives, AreLittleEndianWithoutPadding) {
  Bytes bytes = Stored([](CArchive& ar) {
    ar << std::uint8_t{0x12} << std::uint16_t{0x3456} << std::uint32_t{0x789ABCDE} << 1.5f
       << std::int16_t{-2} << std::int32_t{-1};
  });
  // 1.5f is 0x3FC00000, hence 00 00 C0 3F. The int16 -2 is FE FF and the int32 -1 is four FF
  // bytes, with no padding anywhere.
  EXPECT_EQ(bytes, (Bytes{0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78, 0x00, 0x00, 0xC0, 0x3F, 0xFE,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  Loader in(bytes);
  EXPECT_EQ(in.ar.Load<std::uint8_t>(), 0x12);
  EXPECT_EQ(in.ar.Load<std::uint16_t>(), 0x3456);
  EXPECT_EQ(in.ar.Load<std::uint32_t>(), 0x789ABCDEu);
  EXPECT_EQ(in.ar.Load<float>(), 1.5f);
  EXPECT_EQ(in.ar.Load<std::int16_t>(), -2);
  EXPECT_EQ(in.ar.Load<std::int32_t>(), -1);
  // A read past the last byte raises endOfFile instead of returning zero.
  EXPECT_EQ(CauseOf([&] { in.ar.Load<std::uint8_t>(); }), CArchiveException::endOfFile);
}

// 0xFFFF itself can't be a plain WORD because it is the escape. It becomes FF FF followed by the
// DWORD 0000FFFF, and 0x12345 becomes FF FF 45 23 01 00.
TEST(ArchiveCounts, UseAWordBelowFFFFAndAnEscapedDwordAbove) {
  const struct {
    std::uint32_t count;
    Bytes bytes;
  } cases[] = {
      {0, {0x00, 0x00}},
      {0xFFFE, {0xFE, 0xFF}},
      {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {0x12345, {0xFF, 0xFF, 0x45, 0x23, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(Stored([&](CArchive& ar) { ar.StoreCount(c.count); }), c.bytes);
    Loader in(c.bytes);
    EXPECT_EQ(in.ar.LoadCount(), c.count);
  }
}

// A byte holds lengths up to 254, and FF escapes to a WORD. The WORD 0xFFFF escapes again to a
// DWORD. 0xFFFE also takes the DWORD because FF FE FF is the 16-bit marker.
TEST(ArchiveTexts, CarryTheirLengthInOneThreeOrSevenBytes) {
  const struct {
    std::size_t length;
    Bytes prefix;
  } cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {0xFFFD, {0xFF, 0xFD, 0xFF}},
      {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {0x10000, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    // Cycling letters make any shifted or lost byte show in the comparison.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    Bytes bytes = Stored([&](CArchive& ar) { ar.StoreText(text); });
    EXPECT_EQ(bytes, c.prefix + Text(text));
    Loader in(bytes);
    // A non-empty start value checks that LoadText replaces the string, including with an empty
    // one.
    std::string back = "previous";
    in.ar.LoadText(back);
    EXPECT_EQ(back, text);
  }
}

TEST(ArchiveTexts, ReadSixteenBitTextsAsEightBit) {
  // FF FE FF marks 16-bit characters; a second prefix gives the length.
  Loader shortText(Bytes{0xFF, 0xFE, 0xFF, 0x03, 'a', 0, 'b', 0, 0xA9, 0x03, 'z'});
  std::string text;
  shortText.ar.LoadText(text);
  // 0x03A9 has no 8-bit form and comes back as '?'. Reading 'z' next shows exactly three 2-byte
  // characters were consumed.
  EXPECT_EQ(text, "ab?");
  EXPECT_EQ(shortText.ar.Load<std::uint8_t>(), 'z');

  Bytes wide{0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x01};  // second prefix: FF then the WORD 256
  for (int i = 0; i < 256; ++i) wide.insert(wide.end(), {static_cast<std::uint8_t>(i), 0});
  Loader longText(wide);
  longText.ar.LoadText(text);
  ASSERT_EQ(text.size(), 256u);
  // Code units below 256 keep their value as one byte.
  EXPECT_EQ(static_cast<unsigned char>(text[0xE9]), 0xE9);  // Latin-1 stays as it is
}

// The last two cases announce lengths far beyond the bytes present. They must still end in
// endOfFile.
TEST(ArchiveTexts, ThatEndEarlyRaiseEndOfFileWithoutAllocating) {
  const Bytes cases[] = {
      {},                                                              // no prefix
      {0xFF, 0x10},                                                    // cut inside the WORD
      {0xFF, 0xFF, 0xFF, 0x00},                                        // cut inside the DWORD
      {0x05, 'a', 'b'},                                                // cut inside the characters
      {0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF},                      // four gigabytes announced
      {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0},  // 16-bit, 4 G characters
  };
  for (const Bytes& bytes : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    Loader in(bytes);
    std::string text;
    EXPECT_EQ(CauseOf([&] { in.ar.LoadText(text); }), CArchiveException::endOfFile);
  }
}

TEST(ArchiveObjects, WriteTheClassOnceAndShareIndicesWithObjects) {
  Point a(1), b(2), c(3);
  CObArray array;
  array.Add(&a);
  array.Add(&b);
  array.Add(&c);
  array.Add(nullptr);
  array.Add(&b);
  Bytes bytes = Stored([&](CArchive& ar) { array.Persist(ar); });
  // Class CSample takes index 1, the points 2, 3 and 4; the repeat of b is a reference to 3.
  const Bytes expected =
      Bytes{0x05, 0x00, 0xFF, 0xFF, 0x09, 0x00, 0x07, 0x00} + Text("CSample") +
      Bytes{1, 0, 0, 0, 0x01, 0x80, 2, 0, 0, 0, 0x01, 0x80, 3, 0, 0, 0, 0x00, 0x00, 0x03, 0x00};
  // Trace: count 05 00, then FF FF, schema 09 00, name length 07 00 and "CSample" give the class
  // index 1. Point a (2) follows with its value. 0x8001 is a class reference to 1 (the high bit
  // marks classes) for b (3) and c (4). 00 00 is the null entry, and 03 00 refers back to b.
  EXPECT_EQ(bytes, expected);

  Loader in(bytes);
  CObArray back;
  back.Persist(in.ar);
  ASSERT_EQ(back.GetSize(), 5u);
  EXPECT_EQ(back.GetAt(3), nullptr);
  // The repeat comes back as the same pointer, not a copy.
  EXPECT_EQ(back.GetAt(4), back.GetAt(1));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(back.GetAt(i)->IsKindOf(Point::Class()));
    EXPECT_EQ(static_cast<Point*>(back.GetAt(i))->value, static_cast<std::uint32_t>(i + 1));
  }
  // Only the three distinct objects are deleted: index 3 is null and index 4 is index 1.
  for (int i = 0; i < 3; ++i) delete back.GetAt(i);
}

TEST(ArchiveObjects, EscapeIndicesFrom7FFFOn) {
  // 0x7FFD points fill indices 2 to 0x7FFE; class COther then takes 0x7FFF and its
  // objects 0x8000 and 0x8001, which can only be named through the escape.
  std::vector<Point> points(0x7FFD);
  Other first, second;
  Bytes bytes = Stored([&](CArchive& ar) {
    for (Point& p : points) ar.StoreObject(&p);
    ar.StoreObject(&first);
    ar.StoreObject(&second);
    ar.StoreObject(&first);
  });
  // COther's second object refers to its class as FF 7F and then the DWORD 0x80007FFF. As a plain
  // WORD that reference would be 0xFFFF, the new-class tag. The repeat of `first` is FF 7F and
  // then the DWORD 0x00008000.
  const Bytes tail{0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00};
  ASSERT_GT(bytes.size(), tail.size());
  Bytes end(bytes.end() - static_cast<std::ptrdiff_t>(tail.size()), bytes.end());
  EXPECT_EQ(end, tail);

  Loader in(bytes);
  std::vector<CObject*> read;
  for (std::size_t i = 0; i < points.size() + 3; ++i) read.push_back(in.ar.LoadObject());
  EXPECT_TRUE(read[points.size()]->IsKindOf(Other::Class()));
  EXPECT_NE(read[points.size()], read[points.size() + 1]);
  EXPECT_EQ(read[points.size()], read[points.size() + 2]);
  // Two fewer than were read, since the last entry is `first` again.
  for (std::size_t i = 0; i < points.size() + 2; ++i) delete read[i];
}

// Each case builds its stream by hand: a bad name, schema or index, or a stream cut short.
TEST(ArchiveObjects, BadTagsAndClassesAreRefused) {
  // A complete first object, so the cases built on it fail only on the second tag.
  const Bytes newPoint = Bytes{0xFF, 0xFF, 0x09, 0x00, 0x07, 0x00} + Text("CSample") +
                         Bytes{1, 0, 0, 0};  // class 1, object 2
  const struct {
    const char* what;
    Bytes bytes;
    CArchiveException::Cause cause;
  } cases[] = {
      {"name of 64 characters", Bytes{0xFF, 0xFF, 9, 0, 64, 0} + Text(std::string(64, 'N')),
       CArchiveException::badClass},
      {"name cut short", Bytes{0xFF, 0xFF, 9, 0, 7, 0} + Text("CSa"), CArchiveException::badClass},
      {"unregistered class", Bytes{0xFF, 0xFF, 9, 0, 6, 0} + Text("CSampl"),
       CArchiveException::badClass},
      {"name differs in case", Bytes{0xFF, 0xFF, 9, 0, 7, 0} + Text("csample"),
       CArchiveException::badClass},
      {"older schema", Bytes{0xFF, 0xFF, 8, 0, 7, 0} + Text("CSample"),
       CArchiveException::badSchema},
      {"class reference 0", {0x00, 0x80}, CArchiveException::badIndex},
      {"class reference not handed out", {0x01, 0x80}, CArchiveException::badIndex},
      {"object reference not handed out", {0x01, 0x00}, CArchiveException::badIndex},
      {"escaped object reference not handed out",
       {0xFF, 0x7F, 0x05, 0, 0, 0},
       CArchiveException::badIndex},
      {"escaped class reference not handed out",
       {0xFF, 0x7F, 0x05, 0, 0, 0x80},
       CArchiveException::badIndex},
      {"object reference to a class", newPoint + Bytes{0x01, 0x00}, CArchiveException::badIndex},
      {"class reference to an object", newPoint + Bytes{0x02, 0x80}, CArchiveException::badIndex},
      {"tag cut short", {0xFF}, CArchiveException::endOfFile},
      {"fields cut short", Bytes{0xFF, 0xFF, 9, 0, 7, 0} + Text("CSample") + Bytes{1, 0},
       CArchiveException::endOfFile},
  };
  // Each case loads up to two objects and deletes what it gets. Together with the live count this
  // shows that an object read before the failure is not leaked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Loader in(c.bytes);
    EXPECT_EQ(CauseOf([&] {
                for (int i = 0; i < 2; ++i) delete in.ar.LoadObject();
              }),
              c.cause);
  }
  EXPECT_EQ(Point::live, 0);
}

// The class asked for is checked on new objects and on references alike.
TEST(ArchiveObjects, LongestNameIsFoundAndRequestedClassesAreChecked) {
  Loader longName(Bytes{0xFF, 0xFF, 9, 0, 63, 0} + Text(kLongName));
  CObject* object = longName.ar.LoadObject();
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->IsKindOf(Other::Class()));
  delete object;

  Point point(7);
  Bytes twice = Stored([&](CArchive& ar) {
    ar.StoreObject(&point);
    ar.StoreObject(&point);
  });
  Loader in(twice);
  CObject* first = in.ar.LoadObject(&Point::Class());
  ASSERT_NE(first, nullptr);
  // The reference to the same object, asked for as another class.
  EXPECT_EQ(CauseOf([&] { in.ar.LoadObject(&Other::Class()); }), CArchiveException::badClass);
  delete first;

  Loader asOther(twice);
  EXPECT_EQ(CauseOf([&] { asOther.ar.LoadObject(&Other::Class()); }), CArchiveException::badClass);
  // Only the local `point` is alive, so the Point created for the refused request was deleted.
  EXPECT_EQ(Point::live, 1);
}

// With References::refused, a tag naming an object read earlier is badIndex, while a null tag
// still loads.
TEST(ArchiveObjects, AnOwningReaderRefusesObjectsReadBefore) {
  Point point(7);
  const Bytes bytes = Stored([&](CArchive& ar) {
    ar.StoreObject(&point);
    ar.StoreObject(nullptr);
    ar.StoreObject(&point);
  });
  Loader in(bytes);
  constexpr auto kRefused = CArchive::References::refused;
  CObject* first = in.ar.LoadObject(nullptr, kRefused);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(in.ar.LoadObject(nullptr, kRefused), nullptr);  // no object is still allowed
  EXPECT_EQ(CauseOf([&] { in.ar.LoadObject(nullptr, kRefused); }), CArchiveException::badIndex);
  delete first;
  EXPECT_EQ(Point::live, 1);
}

// Only two of the Point's four value bytes are present, so the half-read Point must be freed.
TEST(ArchiveObjects, AnObjectWhoseFieldsFailIsDeleted) {
  Loader in(Bytes{0xFF, 0xFF, 9, 0, 7, 0} + Text("CSample") + Bytes{1, 2});
  EXPECT_EQ(CauseOf([&] { in.ar.LoadObject(); }), CArchiveException::endOfFile);
  EXPECT_EQ(Point::live, 0);
}

TEST(ArchiveObjects, NestingDeeperThanAnyRealFileIsRefused) {
  Bytes bytes = Bytes{0xFF, 0xFF, 9, 0, 5, 0} + Text("CNest");
  // Each 0x8001 starts another Nest of the class just declared, so the stream asks for 100000
  // levels. The load refuses it as badClass.
  for (int i = 0; i < 100000; ++i) bytes.insert(bytes.end(), {0x01, 0x80});
  Loader in(bytes);
  EXPECT_EQ(CauseOf([&] { in.ar.LoadObject(); }), CArchiveException::badClass);

  Nest inner, outer;
  outer.child = &inner;
  Bytes shallow = Stored([&](CArchive& ar) { ar.StoreObject(&outer); });
  // `inner` is on the stack and ~Nest deletes `child`, so the link is cut before either is
  // destroyed.
  outer.child = nullptr;
  Loader ok(shallow);
  CObject* back = ok.ar.LoadObject();
  ASSERT_NE(back, nullptr);
  EXPECT_NE(static_cast<Nest*>(back)->child, nullptr);
  delete back;
}

TEST(ArchiveObjects, HugeArrayCountsAreRefusedBeforeAllocating) {
  // FF FF escapes to the DWORD 0x7FFFFFFF with no element behind it. The load must stop at the
  // missing data and raise endOfFile.
  Loader in(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00});
  CObArray array;
  EXPECT_EQ(CauseOf([&] { array.Persist(in.ar); }), CArchiveException::endOfFile);
}

TEST(ArchiveObjects, ClassesThatCannotBeArchivedAreNotStored) {
  Plain plain;
  CMemFile file;
  CArchive ar(file, CArchive::store, 4096, &Registry());
  EXPECT_THROW(ar.StoreObject(&plain), CNotSupportedException);
}

// A stream of every kind of item, written and read with buffers of several sizes, so that
// primitives straddle the buffer's end and blocks go around it.
class ArchiveBuffering : public ::testing::TestWithParam<std::size_t> {};

// Writing with each buffer size must give the same bytes as the 4096-byte buffer. Sizes of 1, 16
// and 17 make primitives and blocks straddle the buffer's end.
TEST_P(ArchiveBuffering, ReadsBackWhatWasWritten) {
  const std::size_t bufferSize = GetParam();
  Bytes block(5000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  auto write = [&](CArchive& ar) {
    for (std::uint32_t i = 0; i < 300; ++i) {
      ar << static_cast<std::uint8_t>(i) << static_cast<std::uint32_t>(i * 0x01010101u)
         << static_cast<std::uint16_t>(i * 3) << static_cast<float>(i) / 4;
      ar.StoreText(std::string(i % 40, 'q'));
      ar.StoreCount(i * 1000);
      if (i % 50 == 0) ar.StoreBytes(block.data(), block.size());
      if (i % 70 == 0) {
        // SyncToFile empties the buffer first, so the direct write lands right after the archived
        // items. The reader likewise syncs before reading those bytes straight from the file.
        ar.SyncToFile();
        ar.GetFile().Write(block.data(), 300 + i);
      }
    }
  };
  Bytes reference = Stored(write);
  EXPECT_EQ(Stored(write, bufferSize), reference);

  Loader in(reference, bufferSize);
  Bytes got(block.size());
  for (std::uint32_t i = 0; i < 300; ++i) {
    ASSERT_EQ(in.ar.Load<std::uint8_t>(), static_cast<std::uint8_t>(i));
    ASSERT_EQ(in.ar.Load<std::uint32_t>(), i * 0x01010101u);
    ASSERT_EQ(in.ar.Load<std::uint16_t>(), static_cast<std::uint16_t>(i * 3));
    ASSERT_EQ(in.ar.Load<float>(), static_cast<float>(i) / 4);
    std::string text;
    in.ar.LoadText(text);
    ASSERT_EQ(text, std::string(i % 40, 'q'));
    ASSERT_EQ(in.ar.LoadCount(), i * 1000);
    if (i % 50 == 0) {
      ASSERT_EQ(in.ar.LoadBytes(got.data(), got.size()), got.size());
      ASSERT_EQ(got, block);
    }
    if (i % 70 == 0) {
      in.ar.SyncToFile();
      Bytes direct(300 + i);
      ASSERT_EQ(in.ar.GetFile().Read(direct.data(), direct.size()), direct.size());
      ASSERT_TRUE(std::equal(direct.begin(), direct.end(), block.begin()));
    }
  }
  EXPECT_EQ(in.ar.RemainingBytes(), 0u);
  // At the end LoadBytes returns the count it managed, here 0, and does not throw.
  EXPECT_EQ(in.ar.LoadBytes(got.data(), 10), 0u);  // short at the end, not an error
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, ArchiveBuffering, ::testing::Values(1, 16, 17, 4096, 16382));

TEST(ArchiveFiles, DirectBlocksLieWhereTheArchiveStoodInARealFile) {
  char path[] = "/tmp/dravik-archive-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const Bytes block{9, 8, 7, 6, 5};
  {
    CFile file;
    ASSERT_TRUE(file.Open(path, CFile::Mode::create));
    CArchive ar(file, CArchive::store, 16382);
    ar << std::uint16_t{9};
    ar.SyncToFile();
    file.Write(block.data(), block.size());
    ar.StoreText("after");
    ar.Close();
  }
  CFile file;
  ASSERT_TRUE(file.Open(path, CFile::Mode::read));
  // 2 bytes for the WORD, 5 for the direct block, 6 for "after" with its one-byte length.
  EXPECT_EQ(file.GetLength(), 2u + 5u + 6u);
  CArchive ar(file, CArchive::load, 16382);
  EXPECT_EQ(ar.Load<std::uint16_t>(), 9);
  ar.SyncToFile();
  Bytes got(5);
  EXPECT_EQ(file.Read(got.data(), got.size()), 5u);
  EXPECT_EQ(got, block);
  std::string text;
  ar.LoadText(text);
  EXPECT_EQ(text, "after");
  std::remove(path);
}

// Missing files, directories, /dev/zero and FIFOs all make Open return false. A read from a file
// opened for writing throws CFileException, both directly and through a load archive.
TEST(ArchiveFiles, RefusedReadsRaiseFileExceptions) {
  CFile missing;
  EXPECT_FALSE(missing.Open("/nonexistent/dravik.sng", CFile::Mode::read));
  CFile directory;
  EXPECT_FALSE(directory.Open("/tmp", CFile::Mode::read));
  CFile device;
  EXPECT_FALSE(device.Open("/dev/zero", CFile::Mode::read)) << "it never ends";
  {
    // A FIFO is refused at once, not waited on until a writer comes.
    char folder[] = "/tmp/dravik-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/song.sng";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto opened = std::async(std::launch::async, [&] {
      CFile file;
      return file.Open(fifo, CFile::Mode::read);
    });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waited for a writer";
      // Opening the write end without blocking releases the reader still waiting in Open, so `get`
      // can return before the cleanup.
      close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go on
    }
    EXPECT_FALSE(opened.get());
    std::remove(fifo.c_str());
    rmdir(folder);
  }

  char path[] = "/tmp/dravik-archive-XXXXXX";
  close(mkstemp(path));
  CFile writeOnly;
  ASSERT_TRUE(writeOnly.Open(path, CFile::Mode::create));
  std::uint8_t byte;
  EXPECT_THROW(writeOnly.Read(&byte, 1), CFileException);
  CArchive ar(writeOnly, CArchive::load);
  EXPECT_THROW(ar.Load<std::uint8_t>(), CFileException);
  std::remove(path);
}

}  // namespace
