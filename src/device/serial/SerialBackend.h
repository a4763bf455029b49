#pragma once
// The serial transport: the bridge library's backend for a real tty (or a pseudo-terminal), speaking
// the bridge's ASCII wire protocol through QSerialPort. Each library call becomes one command line
// ended by CR and waits, bounded by the answer time-out, for its answer:
//   S4\r -> \r     O\r -> \r     t1232AABB\r -> z\r (LoopBack: then t1232AABB\r)     F\r -> F00\r
//   v\r -> v0102\r     G20\r -> G5A\r     W205A\r -> \r     m000007FF\r -> \r     BEL: refused
//
// Threads:
// - Callers (the worker, the GUI for the filter's Set): library calls, serialised by a mutex. A call
//   hands its command to the I/O thread and waits for the outcome.
// - The I/O thread owns the QSerialPort (which is not thread-safe): it writes commands, reads what
//   arrives in whole chunks, decodes it (SerialDecoder), completes the waiting call and stamps
//   traffic with its arrival time. It never waits for a callback. It polls the port's descriptor
//   itself, with no Qt event loop.
// - The callback thread (SerialCallbackThread) delivers received texts and time stamps. A transmit
//   returns once its sent stamp (flag 0) has been delivered there, so stamps and received frames keep
//   their order.
// Time stamps count milliseconds since the channel was opened (O, l, L), before that since OpenCom.
// A BEL fails the call with kErrRefused, a missing answer with kErrTimeout; a device that goes away
// fails the call in flight and every later one with kErrDeviceLost until a new OpenCom.
// At OpenCom the port is claimed by its device (PortLock) and the line is cleaned: a half-sent
// command an earlier program left is ended and whatever waits is discarded. Received traffic is
// passed on only once a channel open (O, l, L) has been answered, so frames of an earlier, unclosed
// connection never precede the connect.

#include "SerialCallbackThread.h"
#include "SerialDecoder.h"
#include "device/BridgeLibrary.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class QSerialPort;

struct SerialConfig
{
    int32_t baudRate = 115200;
    // How long a command may wait for its answer.
    std::chrono::milliseconds answerTimeout{500};
};

class SerialBackend : public IBridgeBackend
{
public:
    explicit SerialBackend(SerialConfig config = {});
    ~SerialBackend() override;

    int OpenCom(const std::string& portName) override;
    int CloseCanDevice() override;
    int GetFirmwareVersion(uint32_t* version) override;
    int SetCanBitRate(uint8_t code) override;
    int OpenCanDevice(int mode) override;
    int CloseCom() override;
    int TransCanFrame(int ext, uint32_t id, const uint8_t* data, uint8_t count, char* answer, uint8_t* flag) override;
    int TransRtrCanFrame(int ext, uint32_t id, uint8_t length, char* answer, uint8_t* flag) override;
    int SetAcceptanceMask(int ext, uint32_t mask) override;
    int SetAcceptanceCode(int ext, uint32_t code) override;
    int GetStatusFlag(uint8_t* status) override;
    int ReadCanControlRegister(uint32_t address, uint8_t* value) override;
    int WriteCanControlRegister(uint32_t address, uint32_t value) override;
    int GetErrCode() override;
    void Shutdown() override;

    // Received texts the callback queue had to drop because nobody took them.
    uint64_t DroppedTexts() const;

private:
    using Clock = std::chrono::steady_clock;

    // The one command in flight, shared by the calling thread and the I/O thread under m_ioMutex.
    struct Request
    {
        enum class State
        {
            kIdle,
            kQueued, // waiting for the I/O thread to write it
            kSent,   // written, waiting for the answer
            kDone,
        };
        State state = State::kIdle;
        std::string command;
        SerialExpect expect = SerialExpect::kNone;
        bool transmit = false;
        bool opensChannel = false;
        BridgeError error = kErrNone;
        std::string answer;    // the answer record, or the looped-back frame of a transmit
        uint64_t stampSeq = 0; // a transmit's sent stamp in the callback queue
    };
    struct Outcome
    {
        BridgeError error = kErrNone;
        std::string command; // as sent, without its CR: named in the message of a failure
        std::string answer;
        uint64_t stampSeq = 0;
        std::shared_ptr<SerialCallbackThread> callbacks; // where a transmit's stamp is delivered
    };
    class IoSink;

    Outcome Command(std::string command, SerialExpect expect, bool transmit = false, bool opensChannel = false);
    int Finish(BridgeError error);
    int Finish(const Outcome& out);
    int Transmit(std::string command, char* answer, uint8_t* flag);
    void StopThreads(); // m_lifecycle held

    // I/O thread.
    void IoThread(const std::string& portName, int wakeFd, const std::shared_ptr<SerialCallbackThread>& callbacks,
                  std::promise<BridgeError>& opened);
    // Opens the port, serves the requests until a stop or until the device goes away, then closes it.
    void RunIo(const std::string& portName, int wakeFd, SerialCallbackThread& callbacks,
               std::promise<BridgeError>& opened, bool& reported);
    struct IoLoop;
    static BridgeError OpenPort(QSerialPort& port, int32_t baudRate); // 8N1, no flow control
    static void CleanLine(QSerialPort& port);
    // The read/write loop: true once a stop is asked, false when the device went away.
    bool ServeRequests(IoLoop& io);
    // False once a stop is asked; else hands out the queued command, if any, now marked as sent.
    bool TakeRequest(SerialDecoder& decoder, std::string& command);
    // False when the port failed to take the command.
    bool WriteCommand(IoLoop& io, const std::string& command);
    // Sleeps until traffic, a wake-up, the answer's deadline or a stalled record's end, and reads what
    // came; false when the device went away.
    bool WaitForTraffic(IoLoop& io);
    // Times out an unanswered command, gives up a stalled record, publishes what was received.
    void AfterWait(IoLoop& io);
    // Hands on what the decoder holds, ends the call in flight and closes the port.
    void EndIo(IoLoop& io, bool lost);
    void Complete(BridgeError error, std::string_view answer = {}); // m_ioMutex held

    const SerialConfig m_config;
    std::mutex m_callMutex; // serialises the library calls
    std::mutex m_lifecycle; // starting and stopping the threads (OpenCom, CloseCom, Shutdown)

    // Channel state as the calls left it; only touched under m_callMutex.
    bool m_channelOpen = false;
    int m_mode = 0;

    mutable std::mutex m_ioMutex;
    std::condition_variable m_ioDone;
    Request m_request;
    bool m_portOpen = false; // the I/O thread runs with the port open
    bool m_lost = false;     // the device went away; calls fail until the next OpenCom
    bool m_stop = false;
    int m_wakeFd = -1; // eventfd the I/O thread polls beside the port
    std::thread m_io;
    std::shared_ptr<SerialCallbackThread> m_callbacks;
};
