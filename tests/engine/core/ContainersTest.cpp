/*
 * Pins down how the engine's array, list and value list grow, keep and release their elements, and
 * how the bounded string copy treats its buffer. Several array tests run one operation on
 * integers, CStr and std::string side by side, because plain data, byte-movable classes and
 * classes that need their move constructor are relocated differently. Expected capacities are
 * exact, so a change to a growth rule shows up here even when the contents stay right. The tests
 * share nothing but the static counters of Tracked, which have to be reset before they are read.
 */
#include "engine/core/Array.h"
#include "engine/core/List.h"
#include "engine/core/Str.h"
#include "engine/core/StringUtil.h"
#include "engine/core/ValueList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using VelkaroEngine::CStr;

namespace {

// An element that counts what the array does to it. Byte-movable like CStr, so copies and
// destructions seen here are the array's element operations, never its reallocation.
struct Tracked {
    using ByteMovable = void;
    // These belong to the type, not to one array. A copy construction raises only s_copied, so the
    // number of live objects is constructed plus copied minus destroyed.
    static inline int s_constructed = 0;
    static inline int s_destroyed = 0;
    static inline int s_copied = 0;
    static void       ResetCounts() { s_constructed = s_destroyed = s_copied = 0; }

    Tracked() { ++s_constructed; }
    explicit Tracked(int v) : value(v) { ++s_constructed; }
    Tracked(const Tracked& other) : value(other.value) { ++s_copied; }
    // Assignment is left uncounted because it neither creates nor ends an object.
    Tracked& operator=(const Tracked& other) = default;
    ~Tracked() { ++s_destroyed; }

    int value = 0;
};

// Adds 0 to count - 1 and returns each distinct capacity in the order it appeared. The contents
// are checked at the end, after all the reallocations. A growBy of 0 selects the automatic step.
std::vector<int32_t> CapacitiesWhileAdding(int32_t count, int32_t growBy)
{
    CArray<int32_t> array;
    // A size of 0 sets the step without allocating, so the first Add still makes the first block.
    array.SetSize(0, growBy);
    std::vector<int32_t> capacities;
    for (int32_t i = 0; i < count; ++i) {
        array.Add(i);
        if (capacities.empty() || capacities.back() != array.GetCapacity())
            capacities.push_back(array.GetCapacity());
    }
    for (int32_t i = 0; i < count; ++i)
        EXPECT_EQ(array[i], i);
    return capacities;
}

TEST(Array, GrowsByFourThenAnEighthOfTheSize)
{
    // The first block holds just the one element asked for. The step stays 4 up to 41, since 37 /
    // 8 is 4 in whole numbers; then 41 / 8 = 5 gives 46, and 64 / 8 = 8 gives 72.
    std::vector<int32_t> expected = {1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 46, 51, 57, 64, 72};
    EXPECT_EQ(CapacitiesWhileAdding(70, 0), expected);
    std::vector<int32_t> fixedStep = {1, 4, 7, 10};
    EXPECT_EQ(CapacitiesWhileAdding(10, 3), fixedStep);
}

TEST(Array, AutomaticStepIsClampedToFourThrough1024)
{
    struct Case {
        int32_t size;      // size = capacity before the Add
        int32_t growBy;
        int32_t capacity;  // after the Add
    };
    // The step comes from the size before the Add: 40 / 8 = 5 gives 45, and 100 / 8 = 12 gives
    // 112. At 8192 the eighth is exactly 1024, the largest automatic step.
    const Case cases[] = {
        {8, 0, 12},         // 8/8 = 1, raised to 4
        {40, 0, 45},
        {100, 0, 112},
        {8192, 0, 9216},
        {9000, 0, 10024},   // 1125, cut to 1024
        {20000, 0, 21024},
        {10, 100, 110},     // an explicit step is used as it is
        {10, 1, 11},
    };
    for (const Case& c : cases) {
        CArray<int32_t> array;
        array.SetSize(c.size, c.growBy);
        ASSERT_EQ(array.GetCapacity(), c.size) << "the first block is exactly the size asked for";
        array.Add(7);
        EXPECT_EQ(array.GetCapacity(), c.capacity) << c.size;
        EXPECT_EQ(array.GetSize(), c.size + 1);
        EXPECT_EQ(array[c.size], 7);
    }
}

TEST(Array, GrowingPastTheStepTakesTheSizeAsked)
{
    CArray<int32_t> array;
    array.SetSize(10);
    // The automatic step from 10 is 4 and would give only 14, so the requested 100 wins.
    array.SetSize(100);
    EXPECT_EQ(array.GetCapacity(), 100);
    EXPECT_EQ(array.GetSize(), 100);
    for (int32_t v : array)
        EXPECT_EQ(v, 0);
}

TEST(Array, SetAtGrowOnAnEmptyArrayFillsTheGap)
{
    CArray<int32_t> numbers;
    // Index 5 needs six elements, and as this is the first block the capacity is exactly six.
    numbers.SetAtGrow(5, 42);
    EXPECT_EQ(numbers.GetSize(), 6);
    EXPECT_EQ(numbers.GetCapacity(), 6);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(numbers[i], 0);
    EXPECT_EQ(numbers[5], 42);

    CArray<CStr> strings;
    strings.SetAtGrow(5, CStr("five"));
    EXPECT_EQ(strings.GetSize(), 6);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(strings[i].HasText());
        EXPECT_EQ(strings[i].GetLength(), 0);
    }
    EXPECT_STREQ(strings[5].GetText(), "five");

    // Record has no initialisers of its own, so the zeros expected in the gap must come from the
    // array.
    struct Record {
        float x, y;
        int32_t id;
    };
    CArray<Record> records;
    records.SetAtGrow(2, Record{1.0f, 2.0f, 3});
    EXPECT_EQ(records[0].x, 0.0f);
    EXPECT_EQ(records[0].id, 0);
    EXPECT_EQ(records[2].id, 3);
}

TEST(Array, SizeZeroFreesTheBlockAndTheNextAddAllocatesOne)
{
    CArray<CStr> array;
    for (int i = 0; i < 20; ++i)
        array.Add(CStr("x"));
    // Size 0 is the one shrink that releases the block; shrinking to any other size keeps it.
    // Growth then starts over, so the next Add allocates a block of one.
    array.SetSize(0);
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(array.GetCapacity(), 0);
    EXPECT_EQ(array.GetData(), nullptr);
    array.Add(CStr("again"));
    EXPECT_EQ(array.GetCapacity(), 1);
    EXPECT_STREQ(array[0].GetText(), "again");
}

// Loaders make room for the count they read; the elements and the step stay as they were.
TEST(Array, ReserveMakesRoomWithoutChangingTheSizeOrTheStep)
{
    CArray<CStr> array;
    array.Add(CStr("first"));
    array.Add(CStr("second"));
    array.Reserve(1000);
    EXPECT_EQ(array.GetSize(), 2);
    EXPECT_EQ(array.GetCapacity(), 1000);
    EXPECT_STREQ(array[0].GetText(), "first");
    EXPECT_STREQ(array[1].GetText(), "second");
    // Keeping the address shows that the 998 adds below never reallocate; code that holds element
    // pointers while filling depends on this.
    const CStr* block = array.GetData();
    while (array.GetSize() < 1000)
        array.Add(CStr("more"));
    EXPECT_EQ(array.GetData(), block); // filled without moving
    array.Reserve(10);                 // never shrinks
    EXPECT_EQ(array.GetCapacity(), 1000);
    array.Add(CStr("past"));
    // Adding past the reserved room uses the automatic step, 1000 / 8 = 125, which shows that
    // Reserve did not turn its argument into a step.
    EXPECT_EQ(array.GetCapacity(), 1000 + 1000 / 8);

    CArray<int32_t> empty;
    // Reserving nothing must not allocate, so the data pointer stays null.
    empty.Reserve(0);
    EXPECT_EQ(empty.GetData(), nullptr);
    empty.Reserve(3);
    empty.Add(7);
    EXPECT_EQ(empty.GetSize(), 1);
    EXPECT_EQ(empty.GetCapacity(), 3);
    EXPECT_EQ(empty[0], 7);
}

TEST(Array, SetSizeGrowsAndShrinksClassElements)
{
    // The inner scope ends the array's life before the last count is read.
    Tracked::ResetCounts();
    {
        CArray<Tracked> array;
        array.SetSize(10);
        EXPECT_EQ(Tracked::s_constructed, 10);
        array[9].value = 9;
        array.SetSize(4);
        EXPECT_EQ(Tracked::s_destroyed, 6) << "shrinking destroys the surplus";
        EXPECT_EQ(array.GetCapacity(), 10) << "and keeps the block";
        // Going from 4 to 8 constructs four more in the kept block, 14 in all. Going to 30 adds
        // 22, making 36. With 6 destroyed by the shrink and 30 by the destructor, both totals meet
        // at 36.
        array.SetSize(8);
        EXPECT_EQ(Tracked::s_constructed, 14);
        EXPECT_EQ(array[7].value, 0) << "regrown elements are new, not the old ones";
        array.SetSize(30);  // reallocates: elements move by bytes, never copied or destroyed
        EXPECT_EQ(Tracked::s_copied, 0);
        EXPECT_EQ(Tracked::s_destroyed, 6);
        EXPECT_EQ(Tracked::s_constructed, 36);
    }
    EXPECT_EQ(Tracked::s_destroyed, 36) << "the destructor destroys every live element";

    CArray<CStr> strings;
    const char* words[] = {"engine", "radiator", "gearbox", "front", "rear"};
    for (const char* w : words)
        strings.Add(CStr(w));
    // Slots 2 and 3 held "gearbox" and "front". They must come back empty when the array grows
    // again inside the same block.
    strings.SetSize(2);
    EXPECT_EQ(strings.GetCapacity(), 5);
    strings.SetSize(4);
    EXPECT_STREQ(strings[0].GetText(), "engine");
    EXPECT_STREQ(strings[1].GetText(), "radiator");
    EXPECT_FALSE(strings[2].HasText());
    EXPECT_FALSE(strings[3].HasText());
}

TEST(Array, ReallocationKeepsEveryElement)
{
    CArray<CStr> strings;
    CArray<std::string> standard;  // not byte-movable: must go through its move constructor
    for (int i = 0; i < 200; ++i) {
        std::string text = "value " + std::to_string(i);
        strings.Add(CStr(text.c_str()));
        // Every third string gets 40 extra characters, so both short and long ones are moved.
        // Short strings matter because some standard libraries keep a pointer into the string
        // object itself, which a plain byte move would leave aimed at the old block.
        standard.Add(text + std::string(i % 3 == 0 ? 40 : 0, '*'));
    }
    for (int i = 0; i < 200; ++i) {
        std::string text = "value " + std::to_string(i);
        EXPECT_STREQ(strings[i].GetText(), text.c_str());
        EXPECT_EQ(standard[i], text + std::string(i % 3 == 0 ? 40 : 0, '*'));
    }
}

TEST(Array, AddingAnElementOfTheSameArraySurvivesReallocation)
{
    CArray<CStr> strings;
    // The first block is exactly three elements, so it is full and the next Add has to reallocate.
    strings.SetSize(3);
    strings[0] = "first";
    ASSERT_EQ(strings.GetSize(), strings.GetCapacity());
    // The argument refers to an element inside the block being replaced, so its value must be
    // taken before that block is freed.
    strings.Add(strings[0]);
    EXPECT_STREQ(strings[3].GetText(), "first");
    EXPECT_STREQ(strings[0].GetText(), "first");
}

TEST(Array, RemoveAtClosesTheGap)
{
    struct Case {
        int32_t              index;
        int32_t              count;
        std::vector<int32_t> expected;
    };
    // Removing two at index 2 slides 4 and 5 down into the gap. Removing all six still keeps the
    // capacity, unlike SetSize(0), and a count of 0 changes nothing.
    const Case cases[] = {
        {0, 1, {1, 2, 3, 4, 5}},
        {2, 2, {0, 1, 4, 5}},
        {4, 2, {0, 1, 2, 3}},  // the last elements: nothing moves
        {0, 6, {}},
        {3, 0, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        CArray<int32_t> numbers;
        CArray<CStr> strings;
        CArray<std::string> standard;
        for (int32_t i = 0; i < 6; ++i) {
            numbers.Add(i);
            strings.Add(CStr(std::to_string(i).c_str()));
            standard.Add(std::to_string(i));
        }
        int32_t capacity = numbers.GetCapacity();
        numbers.RemoveAt(c.index, c.count);
        strings.RemoveAt(c.index, c.count);
        standard.RemoveAt(c.index, c.count);
        ASSERT_EQ(numbers.GetSize(), static_cast<int32_t>(c.expected.size()));
        ASSERT_EQ(strings.GetSize(), numbers.GetSize());
        ASSERT_EQ(standard.GetSize(), numbers.GetSize());
        EXPECT_EQ(numbers.GetCapacity(), capacity) << "removing keeps the block";
        for (size_t i = 0; i < c.expected.size(); ++i) {
            int32_t at = static_cast<int32_t>(i);
            EXPECT_EQ(numbers[at], c.expected[i]);
            EXPECT_STREQ(strings[at].GetText(), std::to_string(c.expected[i]).c_str());
            EXPECT_EQ(standard[at], std::to_string(c.expected[i]));
        }
    }

    Tracked::ResetCounts();
    CArray<Tracked> tracked;
    tracked.SetSize(5);
    // The two elements behind the gap slide down by bytes, so only the two removed ones are
    // destroyed and none is copied.
    tracked.RemoveAt(1, 2);
    EXPECT_EQ(Tracked::s_destroyed, 2);
    EXPECT_EQ(Tracked::s_copied, 0);
}

TEST(Array, InsertAtShiftsUpOrGrowsToTheIndex)
{
    struct Case {
        int32_t              index;
        int32_t              value;
        int32_t              count;
        std::vector<int32_t> expected;
    };
    // Inserting two at index 1 moves 2 and 3 from indices 1 and 2 to 3 and 4. Inserting two at
    // index 5 of a three-element array makes the size 5 + 2 = 7, with indices 3 and 4 as the gap.
    const Case cases[] = {
        {1, 7, 2, {1, 7, 7, 2, 3}},
        {0, 9, 1, {9, 1, 2, 3}},
        {3, 8, 1, {1, 2, 3, 8}},
        {5, 6, 2, {1, 2, 3, 0, 0, 6, 6}},  // past the end: the gap is zeros
    };
    for (const Case& c : cases) {
        CArray<int32_t> numbers;
        CArray<CStr> strings;
        CArray<std::string> standard;
        for (int32_t v : {1, 2, 3}) {
            numbers.Add(v);
            strings.Add(CStr(std::to_string(v).c_str()));
            standard.Add(std::to_string(v));
        }
        numbers.InsertAt(c.index, c.value, c.count);
        strings.InsertAt(c.index, CStr(std::to_string(c.value).c_str()), c.count);
        standard.InsertAt(c.index, std::to_string(c.value), c.count);
        ASSERT_EQ(numbers.GetSize(), static_cast<int32_t>(c.expected.size()));
        ASSERT_EQ(strings.GetSize(), numbers.GetSize());
        ASSERT_EQ(standard.GetSize(), numbers.GetSize());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            int32_t at = static_cast<int32_t>(i);
            EXPECT_EQ(numbers[at], c.expected[i]) << "insert at " << c.index << ", element " << i;
            // No case inserts a 0, so an expected 0 always marks a gap element, which is an empty
            // string in the class arrays and not the text "0".
            if (c.expected[i] == 0) {
                EXPECT_FALSE(strings[at].HasText());
                EXPECT_TRUE(standard[at].empty());
            } else {
                EXPECT_STREQ(strings[at].GetText(), std::to_string(c.expected[i]).c_str());
                EXPECT_EQ(standard[at], std::to_string(c.expected[i]));
            }
        }
    }
}

TEST(Array, CopiesAreDeep)
{
    CArray<CStr> a;
    a.Add(CStr("one"));
    a.Add(CStr("two"));
    CArray<CStr> b(a);
    b[0] = "changed";
    EXPECT_STREQ(a[0].GetText(), "one");
    CArray<CStr> c;
    c.Add(CStr("old"));
    // The target already holds an element, so assignment has to replace the old contents, not
    // append to them.
    c = a;
    EXPECT_EQ(c.GetSize(), 2);
    EXPECT_STREQ(c[1].GetText(), "two");
    // Different text pointers show that the strings themselves were duplicated, not just the array
    // around them.
    EXPECT_NE(c[1].GetRaw(), a[1].GetRaw());
    CArray<CStr> d(std::move(c));
    EXPECT_EQ(d.GetSize(), 2);
    // The move takes the elements over and leaves the source empty.
    EXPECT_EQ(c.GetSize(), 0);  // NOLINT(bugprone-use-after-move)
}

TEST(List, TheEleventhNodeTakesASecondBlock)
{
    CList<CStr> list;
    // The returned node pointers are kept to check placement now and the tail later; nodes stay
    // where they are when another block is added.
    std::vector<CList<CStr>::Node*> nodes;
    for (int i = 0; i < 10; ++i)
        nodes.push_back(list.AddTail(CStr(std::to_string(i).c_str())));
    EXPECT_EQ(list.GetBlockCount(), 1);
    // Comparing with the address one past the previous node works because the first ten nodes
    // share one block.
    for (size_t i = 1; i < nodes.size(); ++i)
        EXPECT_EQ(nodes[i], nodes[i - 1] + 1) << "a fresh block hands out nodes in address order";
    nodes.push_back(list.AddTail(CStr("10")));
    EXPECT_EQ(list.GetBlockCount(), 2);
    EXPECT_EQ(list.GetCount(), 11);

    int i = 0;
    CList<CStr>::Node* previous = nullptr;
    // The walk crosses from the first block into the second, so it checks that the links in both
    // directions join nodes that are not neighbours in memory.
    for (CList<CStr>::Node* node = list.GetHead(); node; node = node->m_next, ++i) {
        EXPECT_STREQ(node->m_value.GetText(), std::to_string(i).c_str());
        EXPECT_EQ(node->m_prev, previous);
        previous = node;
    }
    EXPECT_EQ(i, 11);
    EXPECT_EQ(list.GetTail(), nodes.back());
}

TEST(List, RemoveAllEmptiesAndTheListFillsAgain)
{
    CList<CStr> list;
    // Blocks hold ten nodes, so 25 take three, the last one half full.
    for (int i = 0; i < 25; ++i)
        list.AddTail(CStr("chat line"));
    EXPECT_EQ(list.GetBlockCount(), 3);
    // Removing everything also gives the blocks back, so the count below starts again at one.
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
    EXPECT_EQ(list.GetBlockCount(), 0);
    EXPECT_TRUE(list.IsEmpty());

    list.AddTail(CStr("first again"));
    list.AddTail(CStr("second"));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetBlockCount(), 1);
    EXPECT_STREQ(list.GetHead()->m_value.GetText(), "first again");
    EXPECT_STREQ(list.GetTail()->m_value.GetText(), "second");
    // The new ends must be null on their outer sides, with nothing left over from the removed
    // nodes.
    EXPECT_EQ(list.GetHead()->m_prev, nullptr);
    EXPECT_EQ(list.GetTail()->m_next, nullptr);
    EXPECT_EQ(list.GetHead()->m_next, list.GetTail());
}

TEST(ValueList, SeventeenthEntryDoublesTheCapacityAndKeepsTheFirstSixteen)
{
    // Three 32-bit integers leave no padding, so comparing entries byte by byte gives a definite
    // answer.
    struct Mode {
        int32_t width, height, rate;
    };
    CValueList modes(ValueListValues, sizeof(Mode));
    for (int32_t i = 0; i < 16; ++i) {
        Mode m{640 + i, 480 + i, 60};
        // The list copies the bytes behind the pointer. It has to, since m is gone after each pass
        // and the entries are read back later.
        ASSERT_EQ(modes.Add(&m), S_OK);
    }
    EXPECT_EQ(modes.GetCapacity(), 16);
    Mode last{1920, 1080, 75};
    EXPECT_EQ(modes.Add(&last), S_OK);
    EXPECT_EQ(modes.GetCapacity(), 32);
    EXPECT_EQ(modes.GetCount(), 17);
    for (int32_t i = 0; i < 16; ++i) {
        auto* m = static_cast<Mode*>(modes.GetPtr(i));
        EXPECT_EQ(m->width, 640 + i);
        EXPECT_EQ(m->height, 480 + i);
    }
    EXPECT_EQ(static_cast<Mode*>(modes.GetPtr(16))->rate, 75);

    // These bring the count from 17 to 33. Index 31 fills the 32 slots, and the entry at index 32
    // forces the second doubling.
    for (int32_t i = 17; i < 33; ++i) {
        Mode m{i, i, i};
        ASSERT_EQ(modes.Add(&m), S_OK);
    }
    EXPECT_EQ(modes.GetCapacity(), 64) << "and doubles again";
    EXPECT_EQ(static_cast<Mode*>(modes.GetPtr(32))->rate, 32);
    EXPECT_EQ(static_cast<Mode*>(modes.GetPtr(0))->width, 640);

    // The first probe is a separate object with the same bytes as an entry; the second differs
    // from it only in the rate.
    Mode copy{1920, 1080, 75};
    Mode absent{1920, 1080, 60};
    EXPECT_TRUE(modes.Contains(&copy)) << "a value list compares bytes";
    EXPECT_FALSE(modes.Contains(&absent));
}

TEST(ValueList, ReferenceListStoresPointers)
{
    int a = 1, b = 2, c = 3;
    // The size argument of 1 is overridden in this mode, since every entry is a pointer.
    CValueList refs(ValueListReferences, 1);
    EXPECT_EQ(refs.GetEntrySize(), static_cast<int32_t>(sizeof(void*)));
    EXPECT_EQ(refs.Add(&a), S_OK);
    EXPECT_EQ(refs.Add(&b), S_OK);
    EXPECT_EQ(refs.GetPtr(0), &a);
    EXPECT_EQ(refs.GetPtr(1), &b);
    EXPECT_TRUE(refs.Contains(&b));
    int sameValueAsA = 1;
    EXPECT_FALSE(refs.Contains(&sameValueAsA)) << "a reference list compares pointers, not values";
    EXPECT_FALSE(refs.Contains(&c));
}

TEST(ValueList, FailuresLeaveTheListAsItWas)
{
    int32_t value = 5;
    CValueList zero(ValueListValues, 0);
    EXPECT_EQ(zero.Add(&value), E_FAIL);
    EXPECT_EQ(zero.GetCount(), 0);

    // Sixteen entries of this size pass what a 32-bit byte count can hold.
    std::vector<unsigned char> big(1u << 20);
    // INT32_MAX / 8 is 268435455, and sixteen of those make 4294967280 bytes, above INT32_MAX. The
    // source holds only 1 MiB, so Add must fail before it reads an entry from it.
    CValueList huge(ValueListValues, INT32_MAX / 8);
    EXPECT_EQ(huge.Add(big.data()), E_OUTOFMEMORY);
    EXPECT_EQ(huge.GetCount(), 0);
    EXPECT_EQ(huge.GetCapacity(), 0);

    EXPECT_TRUE(Failed(E_FAIL));
    EXPECT_TRUE(Failed(E_OUTOFMEMORY));
    EXPECT_TRUE(Succeeded(S_OK));
}

TEST(StringCopyN, CopiesBoundedAndAlwaysTerminates)
{
    struct Case {
        const char* source;
        int32_t     size;
        HRESULT     result;
        const char* expected;  // null: the buffer is untouched
    };
    // The size counts the terminator: 7 just holds the six letters and the zero, 4 leaves room for
    // three letters, and 1 for the terminator alone. Cutting the text short still returns S_OK, so
    // the result does not reveal truncation.
    const Case cases[] = {
        {"Radeon", 16, S_OK, "Radeon"},
        {"Radeon", 7, S_OK, "Radeon"},  // exact fit
        {"Radeon", 4, S_OK, "Rad"},
        {"Radeon", 1, S_OK, ""},
        {"", 8, S_OK, ""},
        {"Radeon", 0, E_INVALIDARG, nullptr},
        {"Radeon", -3, E_INVALIDARG, nullptr},
        {nullptr, 8, E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The filler makes every byte written by the copy visible, including a zero.
        std::memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(StringCopyN(buffer, c.source, c.size), c.result) << c.size;
        if (c.expected) {
            EXPECT_STREQ(buffer, c.expected);
            // This holds for short text too: "Radeon" in 16 bytes ends at index 6, yet index 15
            // must also be zero and no longer the filler.
            EXPECT_EQ(buffer[c.size - 1], '\0');
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
        // A size of -3 starts the loop below zero, so negative indices are checked as 0. For sizes
        // of 0 or less the whole buffer must therefore be untouched.
        for (int32_t i = c.size; i < 16; ++i)
            EXPECT_EQ(buffer[i < 0 ? 0 : i], '#') << "nothing is written past the buffer size";
    }
    EXPECT_EQ(StringCopyN(nullptr, "x", 4), E_INVALIDARG);
}

}  // namespace
