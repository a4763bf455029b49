#pragma once
// Installs a fresh recording fake as the bridge backend.

#include "FakeBridgeBackend.h"

#include <gtest/gtest.h>

#include <memory>

class FakeBridgeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake = std::make_shared<FakeBridgeBackend>();
        SetBridgeBackend(fake);
        ZXCAN_OpenCom("fake");
        fake->ClearCalls();
    }
    void TearDown() override { SetBridgeBackend(nullptr); }

    std::shared_ptr<FakeBridgeBackend> fake;
};
