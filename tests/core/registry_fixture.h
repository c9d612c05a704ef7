// A fresh memory block with an empty command buffer and empty command,
// alias and variable registries, for the command and variable tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "support/support.h"

class RegistryTest : public ::testing::Test {
protected:
    std::unique_ptr<support::ScopedMemory> memory_;

    void SetUp() override
    {
        cmd_functions = nullptr;
        cmd_alias = nullptr;
        cvar_vars = nullptr;
        cvar_hooks = {};
        cmd_wait = 0;
        host_initialized = 0;
        memory_ = std::make_unique<support::ScopedMemory>(4 << 20);
        Cbuf_Init();
        Cmd_Init();
    }

    void TearDown() override
    {
        cmd_functions = nullptr;
        cmd_alias = nullptr;
        cvar_vars = nullptr;
        cvar_hooks = {};
        cmd_text = {};
        Cmd_TokenizeString("");
        memory_.reset();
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
