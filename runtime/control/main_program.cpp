// The command-line main: options, the input file and one run of the model.
#include "runtime/control/main_program.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/base/clocale.hpp"
#include "runtime/base/linear_system.hpp"
#include "runtime/base/messages.hpp"
#include "runtime/base/platform.hpp"
#include "runtime/base/result_file.hpp"
#include "runtime/base/thread_data.hpp"
#include "runtime/control/driver.hpp"
#include "runtime/control/driver_entry.hpp"
#include "runtime/control/initial_values.hpp"
#include "runtime/control/linearize.hpp"
#include "runtime/control/model_setup.hpp"
#include "runtime/control/multi_simulation.hpp"
#include "runtime/control/request_files.hpp"
#include "runtime/control/run_checks.hpp"
#include "runtime/control/run_end.hpp"
#include "runtime/model/input_signals.hpp"
#include "runtime/model/dsblock.hpp"
#include "runtime/model/external_libraries.hpp"
#include "runtime/model/model_interface.hpp"
#include "runtime/model/tables.hpp"

namespace {

enum Action { kExamples = 0, kUsage = 1, kGenerate = 2, kLinearize = 3, kTrim = 4, kSimulate = 5 };

enum OptionError {
    kNoError = 0,
    kMissingDefaults = 1,
    kMissingCommand = 2,
    kMissingInputSignals = 3,
    kMissingLog = 4,
    kIllegalOption = 5,
    kMissingArgument = 6,
    kSeveralActions = 7,
    kFinalStateNameTooLong = 8,
};

// Longest final-state file name: snapshots are named in a 100-character buffer.
constexpr std::size_t kFinalStateNameMax = 99;

const char* const kUsageLines[] = {
    "  Usage: %s [-ehilst] [-bdfoprvc] [file_in [file_out]]",
    "         simulate, trim, linearize a model with korvane",
    "  Use at most ONE of the ACTION options (default: -s)",
    "    -e       list command examples",
    "    -h       list this command summary",
    "    -i       generate Korvane input file",
    "    -l       linearize at initial value",
    "    -s       simulate",
    "    -t       trim (= implicit for -l,-s; initial value calculation)",
    "    -m       multi-simulation",
    "    -M       multi-simulation and stdout redirected to nul",
    "    -N num   multi-simulation result files start as dsres<num>.mat  Use any of the additional options",
    "    -1 file  set default input file for multi-simulation (default multIn.csv) #5 means file-descriptor 5",
    "    -2 file  set default output header file for multi-simulation (default multOutHeader.csv)",
    "    -3 file  set default output file for multi-simulation (default multOut.csv)",
    "    -b       generate file in binary format (only for -i, -t)",
    "    -c cmd   execute command cmd after simulation end",
    "    -d file  use input defaults from \"file\"",
    "    -f file  store final states on \"file\" (default: \"dsfinal.txt\"; no log for file=\"nolog\" only for -s)",
    "    -n       if -t successful, use default weights in output file (only for -t)",
    "    -o       generate input file in old format (only for -i)",
    "    -p       precede output lines by program name (useful for multi-processes)",
    "    -r       generate Korvane input file using timer defaults (only for -i)",
    "    -u file  read input signals from \"file\" (default: \"dsu.txt\")",
    "    -v       verify input (store complete input in \"dsinver.txt\")",
    "    -w file  write log output (default: \"dslog.txt\"; no log for file=\"nolog\")",
};

const char* const kExampleLines[] = {
    "  Examples for using korvane:",
    "",
    "    korvane -i                     -- generate korvane input file dsin.txt",
    "    korvane -ib dsin.mat           -- generate korvane input file dsin.mat",
    "                                   -- in Matlab binary format",
    "    korvane -s                     -- simulate (read from dsin.txt and",
    "                                   -- write on dsres.mat or dsres.txt)",
    "    korvane -tn dsin.txt dsin2.txt -- perform initial value calculation",
    "                                   -- (read from dsin.txt, write to dsin2.txt)",
    "    korvane -s  dsin2.txt res.mat  -- perform simulation",
    "                                   -- (read from dsin2.txt, write to res.mat)",
    "    korvane -s -u u.mat            -- perform simulation using input signals",
    "                                   -- from u.mat",
};

using krt::formatC;

void info(const std::string& text) { aprint(KRT_INFO, text.c_str()); }
void error(const std::string& text) { aprint(KRT_ERROR, text.c_str()); }

// The options of one call.
struct Options {
    int action = kSimulate;
    int actionCount = 0;
    int error = kNoError;
    char illegal = '\0';
    int binary = 0;
    const char* command = nullptr;
    const char* defaultsFile = nullptr;
    int defaultWeights = 0;
    int logPrefix = 0;
    int timerDefaults = 0;
    const char* inputSignalFile = nullptr;
    int verify = 0;
    const char* logFile = "dslog.txt";
    int multi = 0;
    int quiet = 0;
    int rowEveryPoint = 0;
    int resultCounter = -1;
    bool resultCounterGiven = false;
    const char* multiFiles[3] = {"multIn.csv", "multOutHeader.csv", "multOut.csv"};
    const char* finalState = "dsfinal.txt";
    bool finalStateGiven = false;
    int oldFormat = 0;
    char** files = nullptr;
    int fileCount = 0;
};

void setAction(Options& o, int action) {
    o.action = action;
    ++o.actionCount;
}

// Parses the option words; the positional files follow them.
void parseOptions(int argc, char** argv, Options& o) {
    int i = 1;
    for (; i < argc && argv[i] && argv[i][0] == '-'; ++i) {
        const char* word = argv[i];
        for (int k = 1; word[k] != '\0'; ++k) {
            const char letter = word[k];
            // Options with an argument take the next word; the rest of this word is ignored.
            const char* const* target = nullptr;
            int missing = kNoError;
            switch (letter) {
                case 'e': setAction(o, kExamples); continue;
                case 'h': setAction(o, kUsage); continue;
                case 'i': setAction(o, kGenerate); continue;
                case 'l': setAction(o, kLinearize); continue;
                case 's': setAction(o, kSimulate); continue;
                case 't': setAction(o, kTrim); continue;
                case 'm': setAction(o, kSimulate), o.multi = 1; continue;
                case 'M': setAction(o, kSimulate), o.multi = 1, o.quiet = 1; continue;
                case 'R': o.rowEveryPoint = 1; continue;
                case 'b': o.binary = 1; continue;
                case 'n': o.defaultWeights = 1; continue;
                case 'o': o.oldFormat = 1; continue;
                case 'p': o.logPrefix = 1; continue;
                case 'r': o.timerDefaults = 1; continue;
                case 'v': o.verify = 1; continue;
                case 'c': target = &o.command, missing = kMissingCommand; break;
                case 'd': target = &o.defaultsFile, missing = kMissingDefaults; break;
                case 'u': target = &o.inputSignalFile, missing = kMissingInputSignals; break;
                case 'w': target = &o.logFile, missing = kMissingLog; break;
                case 'f': target = &o.finalState, missing = kMissingArgument; break;
                case 'N': case '1': case '2': case '3': missing = kMissingArgument; break;
                default:
                    o.error = kIllegalOption;
                    o.illegal = letter;
                    continue;
            }
            if (i + 1 >= argc || !argv[i + 1]) {
                o.error = missing;
                break;
            }
            const char* argument = argv[++i];
            if (target) *const_cast<const char**>(target) = argument;
            if (letter == 'N') o.resultCounter = krt::atoiC(argument), o.resultCounterGiven = true;
            if (letter >= '1' && letter <= '3') o.multiFiles[letter - '1'] = argument;
            if (letter == 'f') {
                o.finalStateGiven = true;
                if (std::strlen(argument) > kFinalStateNameMax) o.error = kFinalStateNameTooLong;
            }
            break;
        }
    }
    if (o.actionCount > 1) o.error = kSeveralActions;
    o.files = argv + i;
    o.fileCount = argc - i;
}

std::string optionMessage(const Options& o, const char* base) {
    switch (o.error) {
        case kMissingDefaults: return formatC("%s: argument for option -d is missing.\n", base);
        case kMissingCommand: return formatC("%s: argument for option -c is missing.\n", base);
        case kMissingInputSignals: return formatC("%s: argument for option -u is missing.\n", base);
        case kMissingLog: return formatC("%s: argument for option -w is missing.\n", base);
        case kIllegalOption: return formatC("%s: illegal option \"%c\".\n", base, o.illegal);
        case kSeveralActions: return "only ONE of the action options \"ehilst\" is allowed.\n";
        case kFinalStateNameTooLong:
            return formatC("%s: final state file name of option -f is longer than %d characters.\n", base,
                          static_cast<int>(kFinalStateNameMax));
        default: return "";
    }
}

std::string usageText(const char* base) {
    std::string text;
    for (const char* line : kUsageLines) {
        if (!text.empty()) text += '\n';
        text += std::strstr(line, "%s") ? formatC(line, base) : line;
    }
    return text;
}

std::string examplesText() {
    std::string text;
    for (const char* line : kExampleLines) text += std::string(line) + "\n";
    return text;
}

// The absolute path with "." and ".." resolved and, as far as it exists,
// symbolic links followed.
std::filesystem::path normalisedPath(const char* name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path absolute = fs::absolute(name, ec).lexically_normal();
    if (ec) return fs::path(name).lexically_normal();
    // A symbolic link stands for its target, also one that does not exist
    // yet: writing through a dangling link creates the target.
    for (int hops = 0; hops < 40 && fs::is_symlink(absolute, ec); ++hops) {
        const fs::path target = fs::read_symlink(absolute, ec);
        if (ec) break;
        absolute = (target.is_absolute() ? target : absolute.parent_path() / target).lexically_normal();
    }
    fs::path path = fs::weakly_canonical(absolute, ec);
    return ec ? absolute : path;
}

// True when both names reach one file ("./dsin.txt" and "dsin.txt"): the same
// file where both exist, the same normalised path otherwise.
bool sameFile(const char* a, const char* b) {
    if (!a || !b || !*a || !*b) return false;
    struct stat sa{}, sb{};
    const bool aExists = stat(a, &sa) == 0;
    const bool bExists = stat(b, &sb) == 0;
    if (aExists && bExists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return normalisedPath(a) == normalisedPath(b);
}

bool isDirectory(const char* name) {
    struct stat st{};
    return name && *name && stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes an old output file unless it is the input file itself; only a
// regular file is ever removed (never a directory, device, FIFO or socket).
void removeOutput(const char* name, const char* input) {
    struct stat out{};
    if (!name || stat(name, &out) != 0 || !S_ISREG(out.st_mode) || sameFile(name, input)) return;
    std::remove(name);
}

// A file the run writes or deletes, with what it is for the messages.
using Output = std::pair<const char*, const char*>;  // what, name

// The first two outputs that name one file, or null when all differ.
const Output* sharedOutput(const std::vector<Output>& outputs, const Output** other) {
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t k = i + 1; k < outputs.size(); ++k)
            if (sameFile(outputs[i].second, outputs[k].second)) {
                *other = &outputs[k];
                return &outputs[i];
            }
    return nullptr;
}

// The main's own instance: current for the call, freed at its end.
class MainInstance {
public:
    MainInstance() : data_(static_cast<KorvaneThreadData*>(std::calloc(1, sizeof(KorvaneThreadData)))) {
        if (data_) korvaneSetThreadData(data_);
    }
    ~MainInstance() {
        if (!data_) return;
        korvaneSetThreadData(data_);
        krt::resultClose();
        krt::integratorFreeWork();
        krt::diagnosticsStorageFree();
        krt::extLibFreeAll();
        krt::registryInitialFree();
        krt::registryFree();
        aprintClose(0);
        korvaneSetThreadData(nullptr);
        std::free(data_);
    }
    MainInstance(const MainInstance&) = delete;
    MainInstance& operator=(const MainInstance&) = delete;
    KorvaneThreadData* get() const { return data_; }

private:
    KorvaneThreadData* data_;
};

class MainRun {
public:
    MainRun(KorvaneThreadData* d, const Options& o, const char* program) : d_(d), o_(o), program_(program) {}
    ~MainRun() {
        krt::multiSimClose(&multi_);
        // The time vector read from an input file is the main's; the run
        // options and snapshots of the record only refer to it.
        d_->simControl.options.tgrid = nullptr;
        d_->simControl.options.ntgrid = 0;
        if (record_.tgrid != tgrid_) std::free(record_.tgrid);
        std::free(tgrid_);
        krt::runRecordFreeDescriptions(&record_);
    }
    MainRun(const MainRun&) = delete;
    MainRun& operator=(const MainRun&) = delete;

    int run();

private:
    // Ends the call through the end of run.
    // A successful simulation whose end fails (its final states cannot be
    // written) returns 1.
    int endWith(int status, int code) {
        const int ok = krt::simEndOfRun(status, record_, o_.action, o_.command ? 1 : 0, o_.command, nullptr);
        return (status & 1) && !ok && code == 0 && o_.action == kSimulate ? 1 : code;
    }
    int fail(int code) { return endWith(0, code); }
    // What simulate() returns when a multi-simulation row is done.
    static constexpr int kNextRow = -1;
    int rowEnd(bool failed);
    int usageExit(bool startLog, const std::string& message);
    void startLog(const char* logFile);
    std::string logConflict() const;
    std::vector<Output> namedOutputs() const;
    std::string specialOutput(bool logOnly) const;
    bool outputsValid(const std::string& resultName);
    int readInputFile(const char* fileName, const char* what);
    int simulate();
    int multiSimulate();
    int linearize();
    int writeShareInfo();

    KorvaneThreadData* d_;
    const Options& o_;
    const char* program_;
    const char* base_ = "";
    InputRecord record_{};
    const char* fileIn_ = "dsin.txt";
    const char* fileOut_ = nullptr;
    int indexFlag_ = 0;
    std::string resultName_;  // the instance refers to it until the call ends
    double* tgrid_ = nullptr;  // the time vector of the last input file read
    krt::MultiSimState multi_;
    int resultCounter_ = 0;    // number of the last multi-simulation result file
};

// Opens the log; when it cannot be opened the messages go to standard error,
// after one line that says why.
void MainRun::startLog(const char* logFile) {
    if (aprintInit(program_, logFile) != 0 || !logFile || std::strcmp(logFile, "nolog") == 0) return;
    const int why = errno;
    if (const char* kind = krt::platform::specialFileKind(logFile))
        std::fprintf(stderr, "%s: the log file \"%s\" is %s, not a regular file; messages go to standard error.\n",
                     aprintGetName(), logFile, kind);
    else
        std::fprintf(stderr, "%s: the log file \"%s\" cannot be opened (%s); messages go to standard error.\n",
                     aprintGetName(), logFile, std::strerror(why));
    std::fflush(stderr);
    d_->log.normalStream = stderr;
    d_->log.errorStream = stderr;
}

// The message when the log file is also a file the run writes or deletes.
std::string MainRun::logConflict() const {
    if (std::strcmp(o_.logFile, "nolog") == 0) return "";
    std::vector<Output> outputs = {{"log file", o_.logFile}};
    if (fileOut_) {
        outputs.emplace_back("result file", fileOut_);
    } else {
        outputs.emplace_back("result file", "dsres.mat");
        outputs.emplace_back("result file", "dsres.txt");
    }
    if (o_.action == kSimulate) {
        if (d_->finalStateFileName) outputs.emplace_back("final-state file", d_->finalStateFileName);
        if (o_.verify) outputs.emplace_back("verify input file", "dsinver.txt");
    }
    for (const char* name : {"dsshare.txt", "diagnostics.txt", "diagnostics_summary.txt", "eventlog.txt", "status.",
                             "success.", "failure."})
        outputs.emplace_back("output file", name);
    for (std::size_t k = 1; k < outputs.size(); ++k)
        if (sameFile(o_.logFile, outputs[k].second))
            return formatC("%s: the log file \"%s\" is also the %s \"%s\".\n", aprintGetFile(program_), o_.logFile,
                           outputs[k].first, outputs[k].second);
    return "";
}

// The files that this call may write or delete under fixed names: the log,
// the result or linearisation file, the input file that -i writes, the
// final states, the verify and share-info files, diagnostics, event log,
// multi-simulation output and the status files.
std::vector<Output> MainRun::namedOutputs() const {
    std::vector<Output> outputs;
    if (std::strcmp(o_.logFile, "nolog") != 0) outputs.emplace_back("log file", o_.logFile);
    if (o_.action == kGenerate) {
        outputs.emplace_back("input file", fileIn_);
    } else if (fileOut_) {
        outputs.emplace_back(o_.action == kLinearize ? "linearization file" : "result file", fileOut_);
    } else if (o_.action == kLinearize) {
        outputs.emplace_back("linearization file", "dslin.mat");
        outputs.emplace_back("linearization file", "dslin.txt");
    } else {
        outputs.emplace_back("result file", "dsres.mat");
        outputs.emplace_back("result file", "dsres.txt");
    }
    if (o_.action == kSimulate && d_->finalStateFileName && d_->finalStateFileName[0])
        outputs.emplace_back("final-state file", d_->finalStateFileName);
    if (o_.verify && o_.action != kGenerate) outputs.emplace_back("verify input file", "dsinver.txt");
    if (o_.multi) {
        outputs.emplace_back("multi-simulation output header file", o_.multiFiles[1]);
        outputs.emplace_back("multi-simulation output file", o_.multiFiles[2]);
    }
    for (const char* name : {"dsshare.txt", "diagnostics.txt", "diagnostics_summary.txt", "eventlog.txt", "status.",
                             "success.", "failure."})
        outputs.emplace_back("output file", name);
    return outputs;
}

// The message when an output (only the log, or all but the log) is a
// device, FIFO or socket: such a thing is neither written nor removed.
std::string MainRun::specialOutput(bool logOnly) const {
    for (const Output& output : namedOutputs()) {
        if ((std::strcmp(output.first, "log file") == 0) != logOnly) continue;
        if (const char* kind = krt::platform::specialFileKind(output.second))
            return formatC("%s: the %s \"%s\" is %s, not a regular file; it is left as it is.\n",
                           aprintGetFile(program_), output.first, output.second, kind);
    }
    return "";
}

// Result and final-state files: no directory, no file written twice.
bool MainRun::outputsValid(const std::string& resultName) {
    const char* finalState = d_->finalStateFileName;
    if (d_->settings.lres && isDirectory(resultName.c_str())) {
        error(formatC("%s: the result file \"%s\" is a directory.\n", base_, resultName.c_str()));
        return false;
    }
    if (isDirectory(finalState)) {
        error(formatC("%s: the final-state file \"%s\" is a directory.\n", base_, finalState));
        return false;
    }
    std::vector<Output> outputs;
    if (d_->settings.lres) outputs.emplace_back("result file", resultName.c_str());
    if (finalState && finalState[0]) outputs.emplace_back("final-state file", finalState);
    if (o_.verify) outputs.emplace_back("verify input file", "dsinver.txt");
    for (const Output& output : outputs) {
        if (const char* kind = krt::platform::specialFileKind(output.second)) {
            error(formatC("%s: the %s \"%s\" is %s, not a regular file; it is left as it is.\n", base_,
                          output.first, output.second, kind));
            return false;
        }
    }
    const Output* other = nullptr;
    if (const Output* first = sharedOutput(outputs, &other)) {
        error(formatC("%s: the %s \"%s\" and the %s \"%s\" are the same file.\n", base_, first->first,
                      first->second, other->first, other->second));
        return false;
    }
    return true;
}

int MainRun::usageExit(bool startLog, const std::string& message) {
    if (startLog) {
        this->startLog(o_.logFile);
        base_ = aprintGetName();
        info(formatC("%s started\n", base_));
    }
    if (!message.empty()) error(message);
    info(o_.action == kExamples ? examplesText() : usageText(base_));
    if (o_.action == kExamples || o_.action == kUsage) return endWith(1, 0);
    return fail(2);
}

int MainRun::readInputFile(const char* fileName, const char* what) {
    info(formatC("... \"%s\" loading (%s)\n", fileName, what));
    const bool read = krt::akorvaneRead(fileName, &record_) != nullptr;
    tgrid_ = record_.tgrid;  // a time vector read before was freed by the reader
    if (!read) {
        error(amatErrorFunction());
        return 1;
    }
    return 0;
}

int MainRun::run() {
    // End files of an earlier run must not speak for this one.
    krt::endFilesClear();
    if (o_.error != kNoError || o_.action == kExamples || o_.action == kUsage) {
        base_ = aprintGetFile(program_);
        return usageExit(true, optionMessage(o_, aprintGetFile(program_)));
    }
    if (o_.fileCount >= 1 && o_.fileCount <= 2) fileIn_ = o_.files[0];
    if (o_.fileCount == 2) fileOut_ = o_.files[1];
    // The input file is never overwritten: not by the log, the result or the final states.
    if (sameFile(o_.logFile, fileIn_)) {
        aprintInit(program_, "nolog");
        std::fprintf(stderr, "%s: the log file \"%s\" is the input file.\n", aprintGetName(), o_.logFile);
        return fail(2);
    }
    // Nor does any other output of the run overwrite or delete the log; and
    // a log that is a device, FIFO or socket is not opened at all.
    for (const std::string& conflict : {logConflict(), specialOutput(true)}) {
        if (conflict.empty()) continue;
        aprintInit(program_, "nolog");
        std::fputs(conflict.c_str(), stderr);
        return fail(2);
    }
    startLog(o_.logFile);
    base_ = aprintGetName();
    info(formatC("%s started\n", base_));
    if (d_->interface.version >= 3 && d_->interface.modelName && d_->interface.modelName[0])
        info(formatC("... \"%s\" simulating\n", d_->interface.modelName));
    if (o_.logPrefix) aprintShare();
    // Outputs that are devices, FIFOs or sockets are refused before anything
    // is written or removed.
    if (const std::string special = specialOutput(false); !special.empty()) {
        error(special);
        return fail(2);
    }

    if (o_.fileCount > 2) return usageExit(false, formatC("%s: more than two file names given\n\n", base_));
    if (sameFile(d_->finalStateFileName, fileIn_)) {
        aprint(KRT_WARNING, formatC("The final states are not written to \"%s\": it is the input file.\n",
                                   d_->finalStateFileName)
                                .c_str());
        d_->finalStateFileName = nullptr;
    }

    if (fileOut_) {
        removeOutput(fileOut_, fileIn_);
    } else if (o_.action == kLinearize) {
        removeOutput("dslin.txt", fileIn_);
        removeOutput("dslin.mat", fileIn_);
    } else {
        removeOutput("dsres.txt", fileIn_);
        removeOutput("dsres.mat", fileIn_);
    }
    for (const char* name : {"dsshare.txt", "diagnostics.txt", "diagnostics_summary.txt", "eventlog.txt"})
        removeOutput(name, fileIn_);
    krt::instanceStartHook();

    int block = 1, mode = -1, err = 0;
    krt::modelSetup(&block, &mode, "++++", &err, 4);
    if (err != 0) {
        d_->finalStateFileName = nullptr;
        return fail(2);
    }
    krt::ControlState& c = d_->simControl;
    if (o_.timerDefaults) {
        c.options.Increment = 0.1;
        c.options.nInterval = 0;
        c.options.Algorithm = 11;
        c.options.grid = 5;
        c.options.shared = 1;
        d_->settings.lshare = 1;
        krt::shareRunWithServices(d_);
    }
    krt::runRecordFromInstance(&record_);
    // The input files read into the record replace the texts of string
    // parameters: the record gets copies of its own, not the registry's.
    if (krt::runRecordOwnDescriptions(&record_) != 0) {
        error("Not enough storage for description strings\n");
        return fail(2);
    }
    if (o_.defaultsFile && readInputFile(o_.defaultsFile, "korvane default input file") != 0) return fail(2);

    if (o_.action == kGenerate) {
        krt::akorvaneStateScales(&record_, c.xScale);
        int ignored = 0;
        krt::inputSignalsSetup(o_.inputSignalFile, &record_, 0, &ignored);
        int written;
        if (o_.oldFormat) {
            info(formatC("... \"%s\" creating (korvane input file of korvane version 4.1).\n", fileIn_));
            written = krt::akorvaneWriteOld(fileIn_, o_.binary, &record_, "Generated by Korvane");
        } else {
            info(formatC("... \"%s\" creating (korvane input file).\n", fileIn_));
            written = krt::akorvaneWrite(fileIn_, o_.binary, &record_, "Generated by Korvane");
        }
        if (written != 0) {
            error(amatErrorFunction());
            return fail(2);
        }
        krt::registryInitialFree();
        return endWith(1, 0);
    }

    krt::extLibLoadAll(d_->externalLibraries.names, &d_->externalLibraries.handles, 1, nullptr);
    if (readInputFile(fileIn_, "korvane input file") != 0) return fail(2);
    return o_.multi ? multiSimulate() : simulate();
}

// One simulation (or linearisation) per row of the input table, each row
// starting from the run record as the previous row left it.
int MainRun::multiSimulate() {
    d_->standalone.multiSimulation = 1;
    resultCounter_ = o_.resultCounter;
    if (!o_.resultCounterGiven) {
        resultCounter_ = 0;
        record_.settings.lres = 0;
    }
    if (o_.rowEveryPoint) {
        record_.method.grid = 1;
        record_.method.evgrid = 0;
    }
    if (o_.quiet && std::strcmp(o_.logFile, "nolog") != 0) d_->log.normalStream = nullptr;
    for (;;) {
        const int row = krt::multiSimNextRow(o_.multiFiles[0], o_.multiFiles[1], o_.multiFiles[2], &record_, &multi_);
        if (row < 0) return fail(2);
        if (row == 0) {
            d_->control.initialized = 0;
            return endWith(1, 0);
        }
        const int code = simulate();
        if (code != kNextRow) return code;
    }
}

// The end of one multi-simulation row: a failed row ends the call unless the
// output has a "terminal" column to say so; otherwise the terminal section,
// the result row and a clean start for the next row. A result file that lost
// rows fails its row as well: it is closed before the row is written.
int MainRun::rowEnd(bool failed) {
    if (failed && !multi_.terminal) return fail(2);
    d_->driverRun.runPhase = 1;
    int ok = failed ? 0 : 1;
    krt::simTerminalSection(&ok, o_.action);
    const bool resultLost = krt::resultClose() != 0;
    const bool endsCall = resultLost && !multi_.terminal;
    if (!o_.rowEveryPoint && !endsCall) krt::multiSimWriteRow(!failed && ok && !resultLost ? 1 : 0, &multi_, 1);
    d_->driverRun.runPhase = 0;
    if (auto* basicD = static_cast<double*>(d_->basic.basicD)) basicD[3] = 0.0;
    krt::tableStoreReset();
    if (d_->interface.version >= 2 && d_->interface.terminal) d_->interface.terminal();
    return endsCall ? fail(2) : kNextRow;
}

// The linear system at the initial point, written to file_out or
// "dslin.mat" / "dslin.txt".
int MainRun::linearize() {
    std::string numbered;
    if (o_.multi) numbered = formatC("dslin%d%s", multi_.linearizeValue, d_->settings.lform ? ".mat" : ".txt");
    const char* name = o_.multi ? numbered.c_str() : fileOut_ ? fileOut_ : (d_->settings.lform ? "dslin.mat" : "dslin.txt");
    LinearSystem system;
    aLinInit(&system);
    if (krt::linearizeModel(&record_, &system) != 0) return fail(2);
    info(formatC("... \"%s\" creating (result of linearization)\n", name));
    const int written = krt::linearSystemWrite(name, d_->settings.lform, &system, "Generated by Korvane");
    aLinDelete(&system);
    if (written != 0) error(amatErrorFunction());
    // A file that cannot be opened is an error outside the run.
    if (written == 1) return fail(2);
    d_->driverRun.runPhase = 1;
    d_->settings.lres = 0;
    // One cut short (a full disk, a file-size limit) loses the run's result
    // and fails it, as a result file that lost rows does.
    const bool lost = written != 0;
    if (o_.multi) return rowEnd(lost);
    return lost ? fail(1) : endWith(1, 0);
}

// The shared-memory info file "dsshare.txt": parameter names and values and
// the names of the result signals. 0 written, 1 failure (reported).
int MainRun::writeShareInfo() {
    UdsShare share;
    udsShareInit(&share);
    share.ndp = record_.ndp;
    share.nip = record_.nip;
    share.nlp = record_.nlp;
    share.memkey = d_->simControl.options.memkey;
    int columns = 0;
    const char** resultNames = krt::registryResultNames(&columns);
    share.nres = resultNames ? columns : 0;
    share.res_names = const_cast<char**>(resultNames);
    // The writer takes ndp + nip + nlp names and values: never more than the model has.
    const int np = std::max(0, share.ndp) + std::max(0, share.nip) + std::max(0, share.nlp);
    const int named = d_->model.registry.filled[6];
    const char** parameterNames = krt::registryParameterNames();
    std::vector<char*> names(static_cast<std::size_t>(np), const_cast<char*>(""));
    std::vector<double> values(static_cast<std::size_t>(np), 0.0);
    const double* dp = krt::workDoubles(d_, d_->model.slots.dp);
    for (int i = 0; i < np; ++i) {
        if (parameterNames && i < named && parameterNames[i]) names[static_cast<std::size_t>(i)] = const_cast<char*>(parameterNames[i]);
        if (dp && i < d_->model.lengthDp) values[static_cast<std::size_t>(i)] = dp[i];
    }
    share.param_names = names.data();
    share.param = values.data();
    info(formatC("... \"%s\" creating (shared memory info-file)\n", "dsshare.txt"));
    const int written = udsShareWrite("dsshare.txt", &share, "Generated by Korvane");
    std::free(parameterNames);
    return written != 0 ? 1 : 0;
}

int MainRun::simulate() {
    krt::ControlState& c = d_->simControl;
    krt::runRecordToInstance(&record_);
    d_->requests.stopFlag = 0;  // a stop belongs to the run that was asked to stop
    d_->standalone.highestRequest = 0;
    if (krt::inputSignalsSetup(o_.inputSignalFile, &record_, 1, &indexFlag_) > 0) return fail(2);
    int err = 0;
    krt::simParameterChecks(&err);
    if (err != 0 || !krt::startValuesValid(&record_)) return fail(2);
    const bool trim = o_.action == kTrim;
    if (trim)
        resultName_ = fileOut_ ? fileOut_ : (o_.binary ? "dsres.mat" : "dsres.txt");
    else
        resultName_ = fileOut_ ? fileOut_ : (d_->settings.lform ? "dsres.mat" : "dsres.txt");
    if (o_.multi && d_->settings.lres)
        resultName_ = formatC("dsres%d.%s", ++resultCounter_, d_->settings.lform ? "mat" : "txt");
    const std::string& resultName = resultName_;
    if ((d_->settings.lres || trim) && sameFile(resultName.c_str(), fileIn_)) {
        error(formatC("%s: the result file \"%s\" is the input file.\n", base_, resultName.c_str()));
        return fail(2);
    }
    if (!outputsValid(resultName)) return fail(2);

    if (o_.verify) {
        info(formatC("... \"%s\" creating (korvane verify input file)\n", "dsinver.txt"));
        const int written = o_.oldFormat ? krt::akorvaneWriteOld("dsinver.txt", 0, &record_, "Generated by Korvane")
                                         : krt::akorvaneWrite("dsinver.txt", 0, &record_, "Generated by Korvane");
        if (written != 0) {
            error(amatErrorFunction());
            return fail(2);
        }
    }

    double stopwatch = 0.0;
    krt::cpuStopwatch(0, &stopwatch);
    const int initial = krt::initialValueCalculationStandalone(&record_, o_.defaultWeights);
    d_->driverRun.initCpuTime = krt::cpuStopwatch(1, &stopwatch);
    if (initial > 0) {
        if (o_.multi && multi_.terminal) return rowEnd(true);
        const std::int32_t* basicI = d_->basic.basicI;
        if (basicI && (basicI[1] & 0x10000)) krt::resultFileAtStart(resultName.c_str(), indexFlag_);
        return fail(2);
    }
    if (trim) {
        // The solved values go into an input file; a calculation that ended
        // without convergence counts as a failed run.
        info(formatC("... \"%s\" creating (initial value result file)\n", resultName.c_str()));
        if (krt::akorvaneWrite(resultName.c_str(), o_.binary, &record_,
                               "Generated by initial value calculation of Korvane") != 0)
            return fail(2);
        return initial < 0 ? fail(2) : endWith(1, 0);
    }
    if (o_.action == kLinearize || (o_.multi && multi_.linearize)) return linearize();

    if (d_->settings.lres)
        info(formatC("... \"%s\" creating (simulation result file)\n", resultName.c_str()));
    else
        info(formatC("results will NOT be written to file \"%s\", because \"lres=0\".\n", resultName.c_str()));
    d_->control.resultFileName = resultName.c_str();
    if (krt::resultOpen(resultName.c_str(), indexFlag_) != 0) return fail(2);
    if (d_->settings.lshare == 1 && writeShareInfo() != 0) return fail(2);
    if (c.options.grid == 5 && realtimeOpen(nullptr, nullptr) != 0) return fail(2);
    if (krt::daeSolverCheck(&record_) != 0) return usageExit(false, "");
    krt::initialValueSignFix(&record_);

    int result = 0;  // 1 success, 2 failure
    int endMode = 0;
    krt::communicationGridSetup(&err);
    if (err != 0) {
        result = 2;  // the end of integration is still logged below
    } else {
        krt::snapshotTimesSetup(0);
        int zero = 0;
        if (!o_.multi) krt::runStatistics(&zero);
        d_->control.initialized = 1;
        if (c.options.StopTime > c.options.StartTime) {
            int status = 0;
            krt::aadsbs(&status);
            while (status == 0) {
                if (o_.multi && o_.rowEveryPoint) krt::multiSimWriteRow(1, &multi_, 0);
                if (krt::simStepHook(&record_) != 0) {
                    status = 2;
                    break;
                }
                krt::aadsbs(&status);
            }
            if (status == 3) {
                result = 1;
                endMode = 6622;
            } else {
                result = status == 1 ? 1 : 2;
            }
        } else {
            // Nothing to integrate: the start row is the run's one grid point.
            d_->driver.outputPointKind = 1;
            result = krt::resultWriteRow() == 0 ? 1 : 2;
            c.resultPoints += 1;
            c.callbackInfo[0] = 7;
            endMode = 1;
        }
    }
    if (o_.multi) return rowEnd(result != 1);
    // The terminal section adds its row to a run that started (evgrid 1).
    if (c.options.evgrid == 1 && d_->control.initialized) c.resultPoints += 1;
    int code = result;
    krt::runStatistics(&code);
    if (result != 1) return fail(1);
    return endWith(endMode == 6622 ? 3 : 1, 0);
}

}  // namespace

namespace krt {

int simStepHook(InputRecord* record) {
    const int written = krt::resultWriteRow();
    if (written != 0) return written;
    snapshotAtTimes(record);
    return 0;
}

void snapshotAtTimes(InputRecord* record) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !record) return;
    char name[100];
    if (!snapshotDue(name, sizeof name, d->simControl.T, d->simControl.tEnd, d->finalStateFileName)) return;
    krt::runRecordFromState(record);
    const int binary = d->control.binaryFinalState;
    if (d->control.oldLayout)
        krt::akorvaneWriteOld(name, binary, record, "Snapshot generated by Korvane");
    else
        krt::akorvaneWrite(name, binary, record, "Snapshot generated by Korvane");
}

int resultFileAtStart(const char* fileName, int indexFlag) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!fileName) return 1;
    if (!d || !d->simControl.signal) return 1;
    krt::ControlState& c = d->simControl;
    for (int i = 0; i < c.nxMax && c.x0; ++i) c.signal[c.posX + i] = c.x0[i];
    if (double* f = krt::workDoubles(d, d->model.slots.f)) {
        int dims[3] = {c.nxMax, c.ny, c.nw};
        krt::stateVectorSplit(c.signal + c.posY, c.signal + c.posXd, c.signal + c.posW, f, dims);
    }
    d->driver.outputPointKind = 1;
    const int opened = resultOpen(fileName, indexFlag);
    if (opened != 0) return opened;
    info(formatC("... \"%.140s\" creating (simulation result file)\n", fileName));
    const int written = krt::resultWriteRow();
    const int closed = krt::resultClose();
    return written != 0 ? written : closed;
}

int inputSignalsSetup(const char* fileName, InputRecord* record, int mode, int* indexFlag) {
    KorvaneThreadData* d = korvaneGetThreadData();
    if (!d || !record || !record->entries) return 1;
    krt::ControlState& c = d->simControl;
    d->driverRun.inputEventPending = 0;
    d->driverRun.nextInputEvent = c.T;
    krt::shareRunWithServices(d);
    if (c.nu <= 0 || !c.signal) return 0;
    double* u = c.signal + c.posU;
    int k = 0;
    for (int i = 0; i < record->ni && k < c.nu; ++i)
        if (record->entries[i].category == 5) u[k++] = record->entries[i].value;
    int err = 0;
    const int order = c.options.evu == 1 ? c.options.evuord : -1;
    inputSignalsLoad(fileName, &d->inputs, &c.T, order, &err, mode, indexFlag);
    if (err != 0) return err;
    double next = 0.0;
    int pending = 0;
    inputSignalsNextEvent(&d->inputs, &next, &pending);
    if (pending && !(c.T < next)) {
        error(formatC("Next discontinuous point (=%e) of input signals before\ncurrent time instant =%e\n", next, c.T));
        return 1;
    }
    inputSignalsEval(&d->inputs, &c.T, u);
    k = 0;
    for (int i = 0; i < record->ni && k < c.nu; ++i)
        if (record->entries[i].category == 5) record->entries[i].value = u[k++];
    return 0;
}

}  // namespace krt

extern "C" {

int korvaneMainModel(int argc, char** argv, InterfaceBlock* block) {
    return korvaneMainModelWCallbacks(argc, argv, block, nullptr);
}

int korvaneMainModelWCallbacks(int argc, char** argv, InterfaceBlock* block, MainCallbacks* callbacks) {
    if (const InterfaceDispatchTable* table = block ? krt::dispatchTableOf(*block) : nullptr) {
        if (callbacks && table->revision >= 26 && table->mainWithCallbacks) {
            using Main = int (*)(int, char**, InterfaceBlock*, MainCallbacks*);
            return reinterpret_cast<Main>(table->mainWithCallbacks)(argc, argv, block, callbacks);
        }
        if (table->main) {
            using Main = int (*)(int, char**, InterfaceBlock*);
            return reinterpret_cast<Main>(table->main)(argc, argv, block);
        }
    }
    KorvaneThreadData* previous = korvaneGetThreadData();
    int code = 2;
    {
        MainInstance instance;
        KorvaneThreadData* d = instance.get();
        if (!d) return 2;
        korvaneResetThreadDataDefault();
        // The request and stop files are polled by the clock; a request line
        // with set commands turns polling at every output point on.
        d->requests.pollFlag = 0;
        d->newton.collectTag = ZrkDsResCollectNonlinearEquationTags;
        if (callbacks) {
            d->model.stopHook = callbacks->stop;
            d->model.outputPointHook = callbacks->outputPoint;
        }
        if (block) {
            if (block->version >= 8) d->externalLibraries.names = block->externalLibraries;
            d->interface = *block;
        }
        d->driverRun.runPhase = 0;
        d->model.blockNumber = 1;
        d->control.initialized = 0;
        d->control.oldLayout = 0;

        Options options;
        parseOptions(argc, argv, options);
        d->control.oldLayout = options.oldFormat;
        if (options.finalStateGiven)
            d->finalStateFileName = std::strcmp(options.finalState, "nolog") == 0 ? nullptr : options.finalState;
        const char* program = argc > 0 && argv && argv[0] ? argv[0] : "korvane";
        MainRun run(d, options, program);
        code = run.run();
        d->control.resultFileName = nullptr;
    }
    korvaneSetThreadData(previous);
    return code;
}

}  // extern "C"
