// Client tests: a level state with the view, chase and screen settings and a view entity of the test's own
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "client/chase.h"
#include "client/screen.h"
#include "client/view.h"
#include "client_fixture.h"
#include "render/rmain.h"

// Gives each test registered view, chase and screen settings and a client state whose viewer is
// entity 1 of a vector the fixture owns. Run empties the captured console text, then executes its
// lines at once.
class ViewTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        host_initialized = 0;
        Cmd_RegisterModule(V_Init);
        Cmd_RegisterModule(Chase_Init);
        Cmd_RegisterModule(SCR_Init);
        host_initialized = 1;
        entities.assign(2, cl_entity{});
        // The global points into the vector's storage, so a test that grows the vector must set
        // the pointer again.
        cl_entities = entities.data();
        cl.view_entity_number = 1;
        cl.stats[STAT_HEALTH] = 100;
        cl.frame_seconds = 0.05;
        r_view_setup = {};
    }
    void TearDown() override {
        chase_mode = 0;
        chase_selected = nullptr;
        cl_entities = nullptr;
        ClientTest::TearDown();
    }
    void Run(const char *lines) {
        TestConsole_Clear();
        Cbuf_AddText(lines);
        Cbuf_Run();
    }
    cl_entity &Viewer() { return entities[1]; }
    std::vector<cl_entity> entities;
};
