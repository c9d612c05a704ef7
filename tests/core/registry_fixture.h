// A fresh memory block with an empty command buffer and empty command,
// alias and variable registries, for the command and variable tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "host/host.h"
#include "support/support.h"

class RegistryTest : public ::testing::Test {
protected:
    std::unique_ptr<support::ScopedCommands> commands_;

    void SetUp() override
    {
        commands_ = std::make_unique<support::ScopedCommands>();
    }

    void TearDown() override
    {
        commands_.reset();
    }

    // Runs text through the buffer and returns what was printed.
    std::string Run(const std::string& text)
    {
        support::PrintCapture out;
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
        return out.text();
    }
    std::string Waiting() const
    {
        return std::string(reinterpret_cast<const char*>(cmd_text.data), static_cast<size_t>(cmd_text.cursize));
    }
};
