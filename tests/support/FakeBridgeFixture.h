#pragma once
// Installs a fresh recording fake as the bridge backend, with the shared state at its initial values.

#include "FakeBridgeBackend.h"
#include "device/SharedState.h"

#include <gtest/gtest.h>

#include <memory>

class FakeBridgeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetSharedState();
        fake = std::make_shared<FakeBridgeBackend>();
        SetBridgeBackend(fake);
        ZXCAN_OpenCom("fake");
        fake->ClearCalls();
    }
    void TearDown() override
    {
        SetBridgeBackend(nullptr);
        ResetSharedState();
    }

    std::shared_ptr<FakeBridgeBackend> fake;
};
