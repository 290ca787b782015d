/*
 * Wraps a TZephUnZip for tests: the constructor points it at the archive and destination with
 * everything extracted, folders re-created, attributes kept and overwriting always, then hooks
 * each event to append one text line to events. Public fields steer the handlers: passwords are
 * handed out in order on bad-password events, messageAnswer is the reply to every message, stopNow
 * goes into the stop flag of the start-info event and skipAll into each file's skip flag. Set
 * these before Run, then read the log through Events or All.
 */
#pragma once
// A reader set up the way the updater uses it (everything, folders re-created, attributes kept),
// recording every event it fires as one line of text, in order.
#include <string>
#include <vector>

#include "reader/ZephUnZip.h"

struct TUnZipTestRun {
    TUnZipTestRun(const std::string& zip, const std::string& dest, std::vector<std::string> passwords = {}) {
        reader.WriteZipName(zip);
        reader.WriteDestDir(dest);
        reader.DoAll = true;
        reader.RecreateDirs = true;
        reader.RetainAttributes = true;
        reader.OverwriteMode = Always;
        reader.OnHandleMessage = [this](TObject*, int id, const std::string& text, const std::string& caption,
                                        unsigned flags, int& ret) {
            Log("message " + std::to_string(id) + " " + text + "|" + caption + "|" + std::to_string(flags));
            ret = messageAnswer;
        };
        // The password list is captured by value, so the handler keeps it after the constructor's
        // argument is gone.
        reader.OnBadPassword = [this, passwords](TObject*, int index, std::string& pw) {
            Log("badpassword " + std::to_string(index) + " " + pw);
            // Once the list is used up, pw is left as the reader passed it.
            if (nextPassword < passwords.size()) pw = passwords[nextPassword++];
        };
        reader.OnSkippingFile = [this](TObject*, TSkipReason why, const std::string& name, int index, bool&) {
            Log("skip " + std::to_string(int(why)) + " " + name + " " + std::to_string(index));
        };
        reader.OnBadCRC = [this](TObject*, int calc, int stored, int index) {
            // Only whether the two CRCs agree is logged, not their values, so expected lines do
            // not depend on the data.
            Log("badcrc " + std::to_string(index) + (calc == stored ? " same" : " differ"));
        };
        reader.OnStartUnZipInfo = [this](TObject*, int n, int64_t total, bool& stop) {
            Log("info " + std::to_string(n) + " " + std::to_string(total));
            stop = stopNow;
        };
        reader.OnUnZipComplete = [this](TObject*, int n) {
            Log("complete " + std::to_string(n));
            // Read inside the handler so the test sees the reader's state at the moment completion
            // fired.
            keepOpenAtComplete = reader.KeepZipOpen;
            stateAtComplete = reader.OperationState;
        };
        reader.OnStartUnZip = [this](TObject*, int index, std::string& name, bool& skip) {
            Log("start " + std::to_string(index) + " " + name);
            skip = skipAll;
        };
        reader.OnEndUnZip = [this](TObject*, int index, const std::string& name) {
            Log("end " + std::to_string(index) + " " + name);
        };
    }
    int Run() { return reader.UnZip(); }
    void Log(const std::string& s) { events.push_back(s); }
    // The events whose line begins with the given word.
    std::vector<std::string> Events(const std::string& word) const {
        std::vector<std::string> v;
        for (const auto& e : events)
            if (e.rfind(word + " ", 0) == 0) v.push_back(e);
        return v;
    }
    std::string All() const {
        std::string s;
        for (const auto& e : events) s += e + "\n";
        return s;
    }

    TZephUnZip reader{nullptr};
    std::vector<std::string> events;
    size_t nextPassword = 0;
    int messageAnswer = 0;
    bool stopNow = false;
    bool skipAll = false;
    bool keepOpenAtComplete = false;
    uint8_t stateAtComplete = 0;
};
