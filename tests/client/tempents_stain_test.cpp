// Tests of the stains that temporary entities leave on the walls of a made room
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "client/tempents.h"
#include "engine/message.h"
#include "render/rsurf.h"
#include "tests/render/view_fixture.h"

namespace {

// Checks what a temporary-entity message leaves on the walls by comparing two copies of the stain
// map. One comes from feeding message bytes to CL_ParseTEnt, the other from calling R_AddStain
// with the expected strength and radius. Both paths wipe the map first, so the copies differ only
// by the stain itself. The reader's buffer points into a member of the fixture and is reset before
// that goes away.
class TempEntityStainTest : public ViewRenderTest {
protected:
    void SetUp() override {
        ViewRenderTest::SetUp();
        world = MakeRoom("stains", RoomBoxes());
        ASSERT_NE(world, nullptr);
        // Without a stain map Stains would copy from a null pointer, so the test stops here.
        ASSERT_NE(r_stain_map, nullptr);
        // The setting belongs to the renderer and outlives the test, so TearDown writes the old
        // value back.
        saved_stains = r_stains.value;
        r_stains.value = 1;
        cl.time = cl.anim_time = 10;
    }
    void TearDown() override {
        r_stains.value = saved_stains;
        // Drops the pointer into bytes, which is freed with the fixture.
        received_message = sizebuf{};
        ViewRenderTest::TearDown();
    }
    // Copies all pages, so a stain in a wrong place counts as a difference too.
    std::vector<uint8_t> Stains() const {
        return {r_stain_map, r_stain_map + static_cast<size_t>(R_STAIN_PAGES) * R_STAIN_PAGE_SIZE * R_STAIN_PAGE_SIZE};
    }
    // The stain map after one temporary-entity message, from a clean one.
    std::vector<uint8_t> AfterMessage(const std::vector<uint8_t> &message) {
        R_AgeStains(1, 0);
        // Kept in a member because the reader only points to the data.
        bytes = message;
        // The message starts at the type byte, as CL_ParseTEnt is called directly and the byte
        // before it would already have been read.
        received_message = {0, 0, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(bytes.size())};
        // Puts the reader back at position 0 and clears an error left by the message before.
        message_reader = {};
        CL_ParseTEnt();
        EXPECT_EQ(message_reader.bad_read, 0);
        EXPECT_EQ(message_reader.read_position, static_cast<int>(bytes.size())) << "the whole message is read";
        return Stains();
    }
    std::vector<uint8_t> AfterStain(const float point[3], float strength, float radius) {
        R_AgeStains(1, 0);
        R_AddStain(point, strength, radius);
        return Stains();
    }
    model *world = nullptr;
    float saved_stains = 0;
    std::vector<uint8_t> bytes;
};

// A point 4 units over the floor near the room's south-west corner, as a message holds it (eighths).
const std::vector<uint8_t> kPoint = {0x20, 0x03, 0x20, 0x03, 0x20, 0x00};  // (100, 100, 4)

// head is taken by value, so the caller's bytes stay as they are. Calls can be nested for messages
// of three parts.
std::vector<uint8_t> Message(std::vector<uint8_t> head, const std::vector<uint8_t> &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(TempEntityStainTest, EachTypeStainsWithItsStrengthAndRadius) {
    // The same place as kPoint: 0x0320 is 800 eighths, or 100, and 0x0020 is 32 eighths, or 4.
    const float point[3] = {100, 100, 4};
    // No strength and no radius leave no mark, which gives the map to compare with.
    const std::vector<uint8_t> clean = AfterStain(point, 0, 0);
    const std::vector<uint8_t> beam_fields =
        Message(Message({0x05, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), kPoint);  // entity 5, start 0, end the point
    // Each message begins with its type and carries the fields that type reads, such as two colour
    // bytes for 12 and three more coordinates for 16. The beam's model name is refused, yet its
    // stain at the end point is still due.
    struct Case {
        const char *what;
        std::vector<uint8_t> message;
        float strength, radius;  // 0: no stain
    } cases[] = {
        {"spike", Message({0}, kPoint), 2, 20},
        {"super spike", Message({1}, kPoint), 3, 30},
        {"gunshot", Message({2}, kPoint), 2, 20},
        {"explosion", Message({3}, kPoint), 5, 50},
        {"tar explosion", Message({4}, kPoint), 3, 30},
        {"wizard spike", Message({7}, kPoint), 2, 20},
        {"knight spike", Message({8}, kPoint), 2, 20},
        {"lava splash", Message({10}, kPoint), 0, 0},
        {"teleport", Message({11}, kPoint), 0, 0},
        {"coloured explosion", Message(Message({12}, kPoint), {40, 8}), 5, 50},
        {"explosion with a colour", Message(Message({16}, kPoint), {8, 0, 8, 0, 8, 0}), 5, 50},
        {"beam of a refused model", Message(Message({17}, {'.', '.', '/', 'b', 0}), beam_fields), 13, 22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> after = AfterMessage(c.message);
        if (c.strength == 0) {
            EXPECT_EQ(after, clean);
            continue;
        }
        // Checked before the equality, which would also hold if neither path had marked the wall.
        EXPECT_NE(after, clean);
        EXPECT_EQ(after, AfterStain(point, c.strength, c.radius));
    }
}

}  // namespace
