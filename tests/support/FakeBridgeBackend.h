#pragma once
// A bridge backend for tests: records every call with its arguments as one text line
// ("TransCanFrame(0,0x123,[AA BB],2)"), answers from a script, and reports scripted error codes.
// Unscripted calls succeed with GetErrCode 0. Thread-safe, so worker tests can read it while the
// worker runs.

#include "device/BridgeLibrary.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FakeBridgeBackend : public IBridgeBackend
{
public:
    // The next call of `function` (e.g. "SetAcceptanceMask") returns `result` and leaves GetErrCode at
    // `errCode`. Queued per function, used in order.
    void ScriptResult(const std::string& function, int result, int errCode = 0);
    // Every call of `function` from now on returns `result` and leaves `errCode`.
    void SetDefaultResult(const std::string& function, int result, int errCode = 0);

    uint32_t firmwareVersion = 0x0102;
    uint8_t status = 0;
    uint8_t registerValue = 0;
    // Runs on a thread of its own when OpenCanDevice succeeds, as a link's receive thread starts
    // delivering the moment its channel opens; OpenCanDevice returns after it.
    std::function<void()> onChannelOpen;
    std::string answerText; // written into the transmit answer buffer when not empty
    uint8_t answerFlag = 1; // written into the transmit flag byte on success
    // The data rate the channel reports it carries CAN FD at (0: a classic link, whose FD frames the
    // library refuses before they reach the backend).
    uint32_t fdDataBitRate = 0;

    std::vector<std::string> Calls() const;
    void ClearCalls();

    int OpenCom(const std::string& portName) override;
    int CloseCanDevice() override;
    int GetFirmwareVersion(uint32_t* version) override;
    int SetCanBitRate(uint8_t code) override;
    int OpenCanDevice(int mode) override;
    int CloseCom() override;
    int TransCanFrame(int ext, uint32_t id, const uint8_t* data, uint8_t count, char* answer, uint8_t* flag) override;
    int TransRtrCanFrame(int ext, uint32_t id, uint8_t length, char* answer, uint8_t* flag) override;
    int SetCanFdDataBitRate(uint32_t bitsPerSecond) override;
    int TransCanFdFrame(int ext, uint32_t id, int brs, const uint8_t* data, uint8_t count, char* answer,
                        uint8_t* flag) override;
    uint32_t FdDataBitRate() const override { return fdDataBitRate; }
    int SetAcceptanceMask(int ext, uint32_t mask) override;
    int SetAcceptanceCode(int ext, uint32_t code) override;
    int GetStatusFlag(uint8_t* status) override;
    int ReadCanControlRegister(uint32_t address, uint8_t* value) override;
    int WriteCanControlRegister(uint32_t address, uint32_t value) override;
    int GetErrCode() override;

private:
    struct Outcome
    {
        int result = 1;
        int errCode = 0;
    };
    int Record(const std::string& function, const std::string& args);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, std::deque<Outcome>> m_script;
    std::map<std::string, Outcome> m_defaults;
    int m_errCode = 0;
};
