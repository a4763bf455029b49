#include "FakeBridgeBackend.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

std::string Bytes(const uint8_t* data, uint8_t count)
{
    if (!data)
        return "null";
    std::string out = "[";
    for (uint8_t i = 0; i < count; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", data[i]);
        out += buf;
    }
    return out + "]";
}

} // namespace

void FakeBridgeBackend::ScriptResult(const std::string& function, int result, int errCode)
{
    std::lock_guard lock(m_mutex);
    m_script[function].push_back({result, errCode});
}

void FakeBridgeBackend::SetDefaultResult(const std::string& function, int result, int errCode)
{
    std::lock_guard lock(m_mutex);
    m_defaults[function] = {result, errCode};
}

std::vector<std::string> FakeBridgeBackend::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void FakeBridgeBackend::ClearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

int FakeBridgeBackend::Record(const std::string& function, const std::string& args)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(function + "(" + args + ")");
    Outcome outcome;
    if (auto it = m_script.find(function); it != m_script.end() && !it->second.empty()) {
        outcome = it->second.front();
        it->second.pop_front();
    } else if (auto d = m_defaults.find(function); d != m_defaults.end()) {
        outcome = d->second;
    }
    m_errCode = outcome.errCode;
    return outcome.result;
}

int FakeBridgeBackend::OpenCom(const std::string& portName)
{
    return Record("OpenCom", portName);
}
int FakeBridgeBackend::CloseCanDevice()
{
    return Record("CloseCanDevice", "");
}
int FakeBridgeBackend::GetFirmwareVersion(uint32_t* version)
{
    const int r = Record("GetFirmwareVersion", "");
    if (r && version)
        *version = firmwareVersion;
    return r;
}
int FakeBridgeBackend::SetCanBitRate(uint8_t code)
{
    return Record("SetCanBitRate", std::to_string(code));
}
int FakeBridgeBackend::OpenCanDevice(int mode)
{
    const int result = Record("OpenCanDevice", std::to_string(mode));
    if (result && onChannelOpen)
        std::thread(onChannelOpen).join();
    return result;
}
int FakeBridgeBackend::CloseCom()
{
    return Record("CloseCom", "");
}

int FakeBridgeBackend::TransCanFrame(int ext, uint32_t id, const uint8_t* data, uint8_t count, char* answer,
                                     uint8_t* flag)
{
    const int r = Record("TransCanFrame",
                         std::to_string(ext) + "," + Hex(id) + "," + Bytes(data, count) + "," + std::to_string(count));
    if (r) {
        if (!answerText.empty())
            std::strncpy(answer, answerText.c_str(), kAnswerBufferSize - 1);
        *flag = answerFlag;
    }
    return r;
}

int FakeBridgeBackend::TransRtrCanFrame(int ext, uint32_t id, uint8_t length, char* answer, uint8_t* flag)
{
    const int r = Record("TansRTRCanFrame", std::to_string(ext) + "," + Hex(id) + "," + std::to_string(length));
    if (r) {
        if (!answerText.empty())
            std::strncpy(answer, answerText.c_str(), kAnswerBufferSize - 1);
        *flag = answerFlag;
    }
    return r;
}

int FakeBridgeBackend::SetCanFdDataBitRate(uint32_t bitsPerSecond)
{
    return Record("SetCanFdDataBitRate", std::to_string(bitsPerSecond));
}

int FakeBridgeBackend::TransCanFdFrame(int ext, uint32_t id, int brs, const uint8_t* data, uint8_t count, char* answer,
                                       uint8_t* flag)
{
    const int r = Record("TransCanFdFrame", std::to_string(ext) + "," + Hex(id) + "," + std::to_string(brs) + "," +
                                                Bytes(data, count) + "," + std::to_string(count));
    if (r) {
        if (!answerText.empty())
            std::strncpy(answer, answerText.c_str(), kAnswerBufferSize - 1);
        *flag = answerFlag;
    }
    return r;
}

int FakeBridgeBackend::SetAcceptanceMask(int ext, uint32_t mask)
{
    return Record("SetAcceptanceMask", std::to_string(ext) + "," + Hex(mask));
}
int FakeBridgeBackend::SetAcceptanceCode(int ext, uint32_t code)
{
    return Record("SetAcceptanceCode", std::to_string(ext) + "," + Hex(code));
}
int FakeBridgeBackend::GetStatusFlag(uint8_t* value)
{
    const int r = Record("GetStatusFlag", "");
    if (r)
        *value = status;
    return r;
}
int FakeBridgeBackend::ReadCanControlRegister(uint32_t address, uint8_t* value)
{
    const int r = Record("ReadCanControlRegister", Hex(address));
    if (r)
        *value = registerValue;
    return r;
}
int FakeBridgeBackend::WriteCanControlRegister(uint32_t address, uint32_t value)
{
    return Record("WriteCanControlRegister", Hex(address) + "," + Hex(value));
}
int FakeBridgeBackend::GetErrCode()
{
    std::lock_guard lock(m_mutex);
    return m_errCode;
}
