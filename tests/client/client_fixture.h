// A client over a small level on disk and the scripted network driver: no
// server, no renderer, video or sound beyond their least forms.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/client.h"
#include "core/cvar.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "core/sys.h"
#include "kit/client_level.h"
#include "kit/net_script.h"
#include "kit/svc.h"
#include "net/net.h"
#include "support/support.h"

class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir_.file("rira1"));
        kit::write_client_level(dir_.file("rira1"));
        args_ = std::make_unique<support::ScopedArgs>(std::initializer_list<const char*>{"-noriftways"});
        commands_ = std::make_unique<support::ScopedCommands>(32 << 20);
        net = std::make_unique<kit::ScriptedNet>();
        kit::start_client_engine();
        // Variable records keep their values from test to test.
        Cvar_Set("precache", "1");
        Cvar_Set("bgmtype", "cd");
        Cvar_Set("cl_shownet", "0");
    }

    void TearDown() override
    {
        kit::stop_client_engine();
        net.reset();
        commands_.reset();
        args_.reset();
    }

    // Connects through the scripted driver.
    void Connect()
    {
        support::PrintCapture quiet;
        CL_EstablishConnection("server");
    }

    // Parses one message as if it had just been received.
    static void Parse(const std::vector<uint8_t>& bytes)
    {
        SZ_Clear(&net_message);
        if (!bytes.empty())
            SZ_Write(&net_message, bytes.data(), static_cast<int>(bytes.size()));
        CL_ParseServerMessage();
    }
    static void Parse(const kit::SvcBuilder& m) { Parse(m.data); }

    // How parsing the message ends: "" normally, else the kind of error and its text.
    static std::string Outcome(const kit::SvcBuilder& m)
    {
        try {
            Parse(m);
        } catch (const HostError& e) {
            return std::string("error: ") + e.what();
        } catch (const HostEndGame& e) {
            return std::string("endgame: ") + e.what();
        } catch (const SysError& e) {
            return std::string("fatal: ") + e.what();
        }
        return "";
    }

    // A fresh level from the fixture's server info.
    static void StartLevel(int protocol = 19)
    {
        support::PrintCapture quiet;
        Parse(kit::SvcBuilder().serverinfo(kit::client_level_info(protocol)));
    }

    // The clc_command items queued in cls.message, one string each.
    static std::vector<std::string> QueuedCommands(const std::vector<uint8_t>& bytes)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < bytes.size();) {
            if (bytes[i] != clc_command)
                return out;
            std::string s;
            for (i++; i < bytes.size() && bytes[i]; i++)
                s += static_cast<char>(bytes[i]);
            i++;
            out.push_back(s);
        }
        return out;
    }
    static std::vector<std::string> QueuedCommands()
    {
        return QueuedCommands(std::vector<uint8_t>(cls.message.data, cls.message.data + cls.message.cursize));
    }

    std::unique_ptr<kit::ScriptedNet> net;

private:
    support::TempUserDir dir_;
    std::unique_ptr<support::ScopedArgs> args_;
    std::unique_ptr<support::ScopedCommands> commands_;
};
