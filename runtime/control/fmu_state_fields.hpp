// What an FMU state carries of the instance record: every field of the
// record, and of every group in it, is classified once.
//   Kept    the destination's own: it locates memory, a file or a callback
//           of that instance, or counts such memory (some of these are then
//           filled by content, e.g. the signal registry and the Jacobian
//           blocks)
//   Copied  taken from the source as it is: values only (arithmetic,
//           enumerations, arrays of these), so a pointer is always kept
//   Groups  a record whose fields are classified in turn
// A field added to any of these records without a place here, or a copied
// field that is not a value, fails the build of the FMU-state engine
// (record_fields.hpp counts the record's fields); a field named twice fails
// the record_fields test.
#pragma once

#include "runtime/base/thread_data.hpp"
#include "runtime/control/record_fields.hpp"

namespace krt {

// Declared but never defined, so naming a record that has no specialization here as a group or
// base leaves FmuStateFields of that record an incomplete type and stops the build.
template <class R>
struct FmuStateFields;  // no classification: not usable as a group

// Nothing of this record is kept: all the listed run-record values, from the start and stop times
// to the grid position and count, come from the state on a restore.
template <>
struct FmuStateFields<krt::RunRecordCopy> {
    using R = krt::RunRecordCopy;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::startTime, &R::stopTime, &R::increment, &R::tolerance, &R::maxFixedStep, &R::hmax, &R::hmin,
        &R::h0, &R::teps, &R::eveps, &R::nInterval, &R::algorithm, &R::grid, &R::eviter, &R::gridIndex,
        &R::gridCount
    >;
    using Groups = record_fields::Members<>;
};

// Every listed setting word is copied and nothing is kept, so a restore gives the instance the
// settings the state was taken with.
template <>
struct FmuStateFields<InputSettings> {
    using R = InputSettings;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::lprec, &R::lx, &R::lxd, &R::lu, &R::ly, &R::lz, &R::lw, &R::la, &R::lperf, &R::levent, &R::lres,
        &R::lshare, &R::lform
    >;
    using Groups = record_fields::Members<>;
};

// The two signal vectors stay with the instance. Only the time, the output-point kind, the start
// flag, the input count and the message values come from the state.
template <>
struct FmuStateFields<krt::DriverCommon> {
    using R = krt::DriverCommon;
    using Kept = record_fields::Members<&R::signalVector, &R::savedSignalVector>;
    using Copied = record_fields::Members<
        &R::time, &R::outputPointKind, &R::integrationStarted, &R::nInputs, &R::messageValues
    >;
    using Groups = record_fields::Members<>;
};

// A restore leaves the instance's own result file name in place and takes only the three flags
// from the state.
template <>
struct FmuStateFields<krt::ControlWords> {
    using R = krt::ControlWords;
    using Kept = record_fields::Members<&R::resultFileName>;
    using Copied = record_fields::Members<&R::binaryFinalState, &R::initialized, &R::oldLayout>;
    using Groups = record_fields::Members<>;
};

// The trajectory, derivative and work buffers and the no-input-file field stay with the
// destination. The input count, derivative order, start and extrapolation times and run grid come
// from the state.
template <>
struct FmuStateFields<krt::InputSignalsState> {
    using R = krt::InputSignalsState;
    using Kept = record_fields::Members<
        &R::noInputFile, &R::trajectory, &R::derivatives, &R::derivativeInputs, &R::work
    >;
    using Copied = record_fields::Members<
        &R::nInputs, &R::derivativeOrder, &R::t0, &R::lastExtrapolationTime, &R::runGrid
    >;
    using Groups = record_fields::Members<>;
};

// All fourteen request-file fields are copied, including the size, time and hash words of the
// unfinished set. By the rule above, all of them must be plain values.
template <>
struct FmuStateFields<krt::RequestFiles> {
    using R = krt::RequestFiles;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::pollFlag, &R::requestFileState, &R::outputPointCounter, &R::runNumber, &R::stopFlag,
        &R::stopRequested, &R::statusWrittenAt, &R::refusedReported, &R::unfinishedSet, &R::unfinishedSize,
        &R::unfinishedSeconds, &R::unfinishedNanoseconds, &R::unfinishedHash, &R::unfinishedSinceMillis
    >;
    using Groups = record_fields::Members<>;
};

// Every field is copied, the pos-prefixed ones included. The build check admits them only as
// values, never as addresses into another instance's memory.
template <>
struct FmuStateFields<krt::InlineCorrectorBlock> {
    using R = krt::InlineCorrectorBlock;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::cjiOld, &R::rateFactor, &R::stepSize, &R::alphas, &R::unitRoundoff, &R::neq, &R::nd, &R::jcalc,
        &R::maxit, &R::ntemp, &R::status, &R::posPredicted, &R::posCji, &R::posWeights, &R::posCorrection,
        &R::nsf, &R::posWork1, &R::posWork2
    >;
    using Groups = record_fields::Members<>;
};

// The three basic arrays stay with the destination, and only the model time is taken from the
// state.
template <>
struct FmuStateFields<krt::BasicRecords> {
    using R = krt::BasicRecords;
    using Kept = record_fields::Members<&R::basicD, &R::basicI, &R::stringParameters>;
    using Copied = record_fields::Members<&R::modelTime>;
    using Groups = record_fields::Members<>;
};

// capacity and stateCount are kept together with the doubles and condv buffers of the instance.
// The impulse counters, flags and fraction are copied.
template <>
struct FmuStateFields<krt::ImpulseState> {
    using R = krt::ImpulseState;
    using Kept = record_fields::Members<&R::capacity, &R::stateCount, &R::doubles, &R::condv>;
    using Copied = record_fields::Members<
        &R::impulseCount, &R::evaluation, &R::initCount, &R::traceOn, &R::currentImpulse, &R::computingN,
        &R::diracContribution, &R::impulseSeen, &R::failed, &R::fraction
    >;
    using Groups = record_fields::Members<>;
};

// All seven experiment values are copied. This specialization also classifies the InputExperiment
// base of RunOptions.
template <>
struct FmuStateFields<InputExperiment> {
    using R = InputExperiment;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::StartTime, &R::StopTime, &R::Increment, &R::nInterval, &R::Tolerance, &R::MaxFixedStep,
        &R::Algorithm
    >;
    using Groups = record_fields::Members<>;
};

// All twenty-seven method values are copied. This specialization also classifies the InputMethod
// base of RunOptions.
template <>
struct FmuStateFields<InputMethod> {
    using R = InputMethod;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::grid, &R::nt, &R::dense, &R::evgrid, &R::evu, &R::evuord, &R::error, &R::jac, &R::xd0c, &R::f3,
        &R::f4, &R::f5, &R::debug, &R::pdebug, &R::fmax, &R::ordmax, &R::hmax, &R::hmin, &R::h0, &R::teps,
        &R::eveps, &R::eviter, &R::delaym, &R::fexcep, &R::tscale, &R::shared, &R::memkey
    >;
    using Groups = record_fields::Members<>;
};

// The grid, the dimension counts and the name, description and entry arrays stay with the
// destination. Nothing is copied at this level, and the experiment, method and settings members
// are classified by their own specializations.
template <>
struct FmuStateFields<InputRecord> {
    using R = InputRecord;
    using Kept = record_fields::Members<
        &R::ntgrid, &R::tgrid, &R::ndp, &R::nip, &R::nlp, &R::np, &R::nx, &R::nu, &R::ny, &R::nw, &R::ni,
        &R::names, &R::descriptions, &R::entries
    >;
    using Copied = record_fields::Members<>;
    using Groups = record_fields::Members<&R::experiment, &R::method, &R::settings>;
};

// Both change flags are plain values taken from the state. The record is reached as the change
// group of ResultAndValueState.
template <>
struct FmuStateFields<krt::ExternalChangeWords> {
    using R = krt::ExternalChangeWords;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<&R::inputChanged, &R::jacobianStale>;
    using Groups = record_fields::Members<>;
};

// result and selection stay with the instance. The only content restored here is the change group.
template <>
struct FmuStateFields<krt::ResultAndValueState> {
    using R = krt::ResultAndValueState;
    using Kept = record_fields::Members<&R::result, &R::selection>;
    using Copied = record_fields::Members<>;
    using Groups = record_fields::Members<&R::change>;
};

// All five signal-declaration counters and the error flag are copied, so a restore returns the
// declaration progress recorded in the state.
template <>
struct FmuStateFields<krt::SignalDeclarationCounters> {
    using R = krt::SignalDeclarationCounters;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::errorFlag, &R::requiredDeclarations, &R::requiredElements, &R::declarationsMade,
        &R::elementsDeclared
    >;
    using Groups = record_fields::Members<>;
};

// This mirrors the signal counters: the parameter-declaration error flag, required counts and
// counts made so far all come from the state.
template <>
struct FmuStateFields<krt::ParameterDeclarationCounters> {
    using R = krt::ParameterDeclarationCounters;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::errorFlag, &R::requiredParameters, &R::requiredElements, &R::parametersDeclared,
        &R::elementsDeclared
    >;
    using Groups = record_fields::Members<>;
};

// The solver and run option arrays are copied, as are the description, version, help and name
// fields. Being in Copied, they pass the build only as values held inside the record.
template <>
struct FmuStateFields<krt::DsuseOptionStore> {
    using R = krt::DsuseOptionStore;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::solverReals, &R::solverInts, &R::runReals, &R::runInts, &R::gxd, &R::kxd, &R::storeIncrement,
        &R::storeIncrementFlag, &R::blockDescription, &R::blockVersion, &R::modelDescription,
        &R::modelVersion, &R::blockHelp, &R::modelHelp, &R::modelName
    >;
    using Groups = record_fields::Members<>;
};

// All seven description fields are copied, from the block name to sig and dim. Nothing is kept.
template <>
struct FmuStateFields<krt::DescriptionRecord> {
    using R = krt::DescriptionRecord;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::blockName, &R::instantiationType, &R::modelType, &R::stepEvents, &R::analyticJacobian, &R::sig,
        &R::dim
    >;
    using Groups = record_fields::Members<>;
};

// The slot table, the length counts, the three hooks, control and registry stay with the
// destination. The block number, dimensions, DAE form and event flags and times are copied, and
// four nested records are classified as groups.
template <>
struct FmuStateFields<krt::ModelInterfaceState> {
    using R = krt::ModelInterfaceState;
    using Kept = record_fields::Members<
        &R::slots, &R::lengthDp, &R::lengthIp, &R::lengthLp, &R::lengthF, &R::lengthIuser, &R::lengthStrpar,
        &R::lengthStates, &R::outputPointHook, &R::stopHook, &R::inputChangedHook, &R::control, &R::registry
    >;
    using Copied = record_fields::Members<
        &R::blockNumber, &R::dim, &R::hdaeCounts, &R::daeForm, &R::eventOutputFlag,
        &R::initializeDataReported, &R::nextEventTime, &R::nextEventCopy
    >;
    using Groups = record_fields::Members<&R::signals, &R::parameters, &R::options, &R::description>;
};

// The base records are classified through the InputExperiment and InputMethod specializations
// listed in BaseRecords. Of its own members only ntgrid and tgrid appear, and both are kept.
template <>
struct FmuStateFields<krt::RunOptions> {
    using R = krt::RunOptions;
    using BaseRecords = record_fields::Bases<InputExperiment, InputMethod>;
    using Kept = record_fields::Members<&R::ntgrid, &R::tgrid>;
    using Copied = record_fields::Members<>;
    using Groups = record_fields::Members<>;
};

// All eight method properties, from the DAE form to the fixed-step flag, are taken from the state.
template <>
struct FmuStateFields<krt::MethodProperties> {
    using R = krt::MethodProperties;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::daeForm, &R::stateEvents, &R::stepOptions, &R::honoursHmin, &R::analyticJacobian,
        &R::consistentDerivatives, &R::order, &R::fixedStep
    >;
    using Groups = record_fields::Members<>;
};

// All listed real arguments are copied, including unused11 and unused16, since every field of the
// record needs a place in one list.
template <>
struct FmuStateFields<IntegratorRealArgs> {
    using R = IntegratorRealArgs;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::TSTOP, &R::HMAX, &R::H0, &R::HU, &R::H, &R::TOLSF, &R::TN, &R::TSW, &R::HMINUSED, &R::HMAXUSED,
        &R::unused11, &R::HMIN, &R::unused16
    >;
    using Groups = record_fields::Members<>;
};

// Every integer argument, from the band widths to the counters and METH, is copied.
template <>
struct FmuStateFields<IntegratorIntArgs> {
    using R = IntegratorIntArgs;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::ML, &R::MU, &R::MAXORD, &R::MAXORDS, &R::NQU, &R::NQ, &R::NFE, &R::NGE, &R::NJE, &R::NLU, &R::NST,
        &R::IMXER, &R::NETF, &R::NCFN, &R::MUSED, &R::METH
    >;
    using Groups = record_fields::Members<>;
};

// This record's single field n is a copied value.
template <>
struct FmuStateFields<DaeDimensions> {
    using R = DaeDimensions;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<&R::n>;
    using Groups = record_fields::Members<>;
};

// The three first-call and repeated-call words are copied, so a restored instance resumes with the
// state's view of them.
template <>
struct FmuStateFields<krt::IntegratorWords> {
    using R = krt::IntegratorWords;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::dopri5FirstCall, &R::dopri8FirstCall, &R::deabmRepeatedCalls
    >;
    using Groups = record_fields::Members<>;
};

// dataUpdate stays with the instance. The rate, step and group counters and the root-data
// initialisation flag and time come from the state.
template <>
struct FmuStateFields<krt::DasslState> {
    using R = krt::DasslState;
    using Kept = record_fields::Members<&R::dataUpdate>;
    using Copied = record_fields::Members<
        &R::slowRateCount, &R::orderOneStepCount, &R::slowConvergenceMode, &R::daeGroupListStart,
        &R::daeGroupPairStart, &R::daeDifferentialCount, &R::rootDataInitFlag, &R::rootDataInitTime
    >;
    using Groups = record_fields::Members<>;
};

// Both singular counters are copied.
template <>
struct FmuStateFields<krt::OdasslState> {
    using R = krt::OdasslState;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<&R::singularCount, &R::rootSingularCount>;
    using Groups = record_fields::Members<>;
};

// All twenty-four fields are copied, including a, hh, w, eventInfo and eventMask. By the Copied
// rule these must be values or arrays of values held in the record.
template <>
struct FmuStateFields<krt::MexxState> {
    using R = krt::MexxState;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::evaluations, &R::jacobians, &R::attempts, &R::rejected, &R::substepFailures,
        &R::consecutiveRejects, &R::hmax, &R::errOld, &R::h, &R::rate, &R::kmax, &R::kopt, &R::kc, &R::reject,
        &R::last, &R::vectorTol, &R::analyticJacobian, &R::accepted, &R::projected, &R::a, &R::hh, &R::w,
        &R::eventInfo, &R::eventMask
    >;
    using Groups = record_fields::Members<>;
};

// Every listed word is copied, including the L-prefixed position words such as LYH and LEWT. They
// pass only as values, not as pointers.
template <>
struct FmuStateFields<krt::LsodeState> {
    using R = krt::LsodeState;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::CONIT, &R::CRATE, &R::EL, &R::ELCO, &R::HOLD, &R::RMAX, &R::TESCO, &R::CCMAX, &R::EL0, &R::H,
        &R::HMIN, &R::HMXI, &R::HU, &R::RC, &R::TN, &R::UROUND, &R::ILLIN, &R::INIT, &R::LYH, &R::LEWT,
        &R::LACOR, &R::LSAVF, &R::LWM, &R::LIWM, &R::MXSTEP, &R::MXHNIL, &R::NHNIL, &R::NTREP, &R::NSLAST,
        &R::NYH, &R::IALTH, &R::IPUP, &R::LMAX, &R::MEO, &R::NQNYH, &R::NSLP, &R::ICF, &R::IERPJ, &R::IERSL,
        &R::JCUR, &R::JSTART, &R::KFLAG, &R::L, &R::METH, &R::MITER, &R::MAXORD, &R::MAXCOR, &R::MSBP,
        &R::MXNCF, &R::N, &R::NQ, &R::NST, &R::NFE, &R::NJE, &R::NQU
    >;
    using Groups = record_fields::Members<>;
};

// Every root-finding and method-switching word is copied, and nothing is kept.
template <>
struct FmuStateFields<krt::LsodarState> {
    using R = krt::LsodarState;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::ALPHA, &R::X2, &R::T0, &R::TLAST, &R::TOUTC, &R::LG0, &R::LG1, &R::LGX, &R::IMAX, &R::LAST,
        &R::IRFND, &R::ITASKC, &R::NGC, &R::NGE, &R::TSW, &R::PDEST, &R::PDLAST, &R::RATIO, &R::CM1, &R::CM2,
        &R::PDNORM, &R::INSUFR, &R::INSUFI, &R::IXPR, &R::ICOUNT, &R::IRFLAG, &R::JTYP, &R::MUSED, &R::MXORDN,
        &R::MXORDS, &R::LF0
    >;
    using Groups = record_fields::Members<>;
};

// The record has no member of its own in any list. Its content is classified only through the
// nordsieck and roots groups.
template <>
struct FmuStateFields<krt::LsodarRecord> {
    using R = krt::LsodarRecord;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<>;
    using Groups = record_fields::Members<&R::nordsieck, &R::roots>;
};

// This is a pure container: the words, DASSL, ODASSL, MEXX and Nordsieck records are each
// classified by their own specialization.
template <>
struct FmuStateFields<krt::MethodStates> {
    using R = krt::MethodStates;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<>;
    using Groups = record_fields::Members<&R::words, &R::dassl, &R::odassl, &R::mexx, &R::nordsieck>;
};

// The signal and pre-event buffers, the solver vectors and tolerances, the crossing and root
// flags, x0, xd0, xScale, the work arrays with LRW and LIW, and the failed-evaluation fields all
// stay with the destination. The sizes, positions, method choice, times, counters and event flags
// come from the state, and six groups are classified separately.
template <>
struct FmuStateFields<krt::ControlState> {
    using R = krt::ControlState;
    using Kept = record_fields::Members<
        &R::signal, &R::preEvent, &R::F, &R::Y, &R::YPRIME, &R::ATOL, &R::RTOL, &R::JCROSS, &R::JROOT, &R::x0,
        &R::xd0, &R::xScale, &R::RWORK, &R::LRW, &R::IWORK, &R::LIW, &R::failedEvaluation,
        &R::failedEvaluationTime
    >;
    using Copied = record_fields::Members<
        &R::blockNumber, &R::nodeName, &R::eps, &R::modelKind, &R::stepEventQuery,
        &R::analyticJacobianAvailable, &R::analyticJacobianWord, &R::stiffPreferred, &R::nxMax, &R::neq,
        &R::nu, &R::ny, &R::nzMax, &R::nz, &R::nw, &R::modelWorkSizes, &R::nf, &R::nfEff, &R::neqtot,
        &R::dimExtra, &R::hdaeTotal, &R::ns, &R::inlineLimit, &R::hdaeSelector, &R::hdaeSelection,
        &R::derivativeNeeds, &R::posX, &R::posU, &R::posY, &R::posZ, &R::posW, &R::posXd, &R::method,
        &R::methodName, &R::methodDescription, &R::INFO, &R::stepStatistics, &R::lastStatisticsCount,
        &R::driverAction, &R::outputInterval, &R::tGridStart, &R::tEnd, &R::T, &R::tout,
        &R::fixedStepsPerInterval, &R::lastEvalTime, &R::lastCrossingEvalTime, &R::crossingEvaluated,
        &R::nonFiniteCrossing, &R::nonFiniteCrossingTime, &R::nonFiniteCrossingValue,
        &R::callbackInfo, &R::rhsEvaluations, &R::dynamicsEvaluations, &R::crossingEvaluations,
        &R::jacobianEvaluations, &R::acceptedSteps, &R::resultPoints, &R::eventCount, &R::modelNextTimeEvent,
        &R::modelEventPending, &R::nextStopKind, &R::maxOrder, &R::fmaxLimit, &R::tgridPos, &R::failureCount,
        &R::gridCount, &R::eventPending, &R::outputDue, &R::timeEventNow, &R::stateEventNow, &R::stepEventNow,
        &R::inputEventNow, &R::minStep, &R::maxStep, &R::tNextOutput, &R::tPrevOut, &R::tEndThreshold,
        &R::inlineStepRate
    >;
    using Groups = record_fields::Members<
        &R::options, &R::props, &R::rargs, &R::iargs, &R::daeDims, &R::methods
    >;
};

// The diagnostic file and counters, the iteration-variable and nonlinear-tag collections, the
// saved outputs with their count, methodStandIn and eventRequest are kept. The event times, phase,
// counters and priorities are copied.
template <>
struct FmuStateFields<krt::DriverRunState> {
    using R = krt::DriverRunState;
    using Kept = record_fields::Members<
        &R::diagCounters, &R::diagComponentCount, &R::diagFileOpened, &R::diagFile, &R::diagLastFlush,
        &R::iterVarNames, &R::iterVarNominals, &R::iterVarFirst, &R::iterVarCollected, &R::iterVarCapacity,
        &R::nlTagTexts, &R::nlTagSystems, &R::nlTagCollected, &R::savedOutputs, &R::savedOutputCount,
        &R::methodStandIn, &R::eventRequest
    >;
    using Copied = record_fields::Members<
        &R::fixedStepEndEvaluated, &R::savedOutputTime, &R::stopwatch, &R::initCpuTime, &R::nextTimeEvent,
        &R::timeEventBound, &R::inputEventPending, &R::nextInputEvent, &R::eventMergeKind, &R::pendingStatus,
        &R::runPhase, &R::errorTextsAtStart, &R::extNextTime, &R::extRestart, &R::grid4Base, &R::grid4Interval,
        &R::grid4Count,
        &R::failureCounts, &R::timeEvents, &R::inputEvents, &R::stateEvents, &R::stepEvents, &R::eventPoints,
        &R::eventPriority, &R::outcome14
    >;
    using Groups = record_fields::Members<>;
};

// Both hooks stay with the instance, and nothing of this record is taken from the state.
template <>
struct FmuStateFields<krt::StepDiagnosticsHooks> {
    using R = krt::StepDiagnosticsHooks;
    using Kept = record_fields::Members<&R::row, &R::correctorTrouble>;
    using Copied = record_fields::Members<>;
    using Groups = record_fields::Members<>;
};

// The record descriptions and their count are kept. Only the highest request and the
// multi-simulation flag are copied.
template <>
struct FmuStateFields<krt::StandaloneState> {
    using R = krt::StandaloneState;
    using Kept = record_fields::Members<&R::recordDescriptions, &R::recordDescriptionCount>;
    using Copied = record_fields::Members<&R::highestRequest, &R::multiSimulation>;
    using Groups = record_fields::Members<>;
};

// The five crossing-view values are copied. They are reached as the run group of
// CrossingMonitorState.
template <>
struct FmuStateFields<krt::CrossingRunView> {
    using R = krt::CrossingRunView;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::outputInterval, &R::modelNextTimeEvent, &R::nextInputEvent, &R::modelEventPending,
        &R::inputEventPending
    >;
    using Groups = record_fields::Members<>;
};

// monitor stays with the instance. The restored content comes only from the run group.
template <>
struct FmuStateFields<krt::CrossingMonitorState> {
    using R = krt::CrossingMonitorState;
    using Kept = record_fields::Members<&R::monitor>;
    using Copied = record_fields::Members<>;
    using Groups = record_fields::Members<&R::run>;
};

// interruptPending and collectTag are both kept, so a restore leaves the Newton solver's state as
// the destination had it.
template <>
struct FmuStateFields<krt::NewtonSolverState> {
    using R = krt::NewtonSolverState;
    using Kept = record_fields::Members<&R::interruptPending, &R::collectTag>;
    using Copied = record_fields::Members<>;
    using Groups = record_fields::Members<>;
};

// All twenty-nine optimiser fields are copied. The offset and length fields are values by the
// Copied rule, not addresses.
template <>
struct FmuStateFields<krt::SqpOptimiserState> {
    using R = krt::SqpOptimiserState;
    using Kept = record_fields::Members<>;
    using Copied = record_fields::Members<
        &R::lowerOffset, &R::upperOffset, &R::constraintOffset, &R::gradientOffset, &R::jacobianOffset,
        &R::sqpOffset, &R::sqpLength, &R::objectives, &R::equalities, &R::inequalities, &R::rowsOfJacobian,
        &R::iterationLimit, &R::differenceVariable, &R::differenceSide, &R::savedCoordinate,
        &R::differenceStep, &R::stepFactor, &R::objective, &R::sqpMode, &R::iterations, &R::lineSteps,
        &R::resets, &R::subproblemVariables, &R::meritStart, &R::directional, &R::stepLength,
        &R::penaltyFactor, &R::previousObjective, &R::relaxation
    >;
    using Groups = record_fields::Members<>;
};

// The string copies, the snapshot hooks and time grid, the Jacobian and resultLost stay with the
// destination. The run-past-stop and fixed-step values are copied.
template <>
struct FmuStateFields<krt::RunApiState> {
    using R = krt::RunApiState;
    using Kept = record_fields::Members<
        &R::stringCopies, &R::stringCopyCount, &R::loadSnapshotHook, &R::saveSnapshotHook,
        &R::snapshotTimeGrid, &R::jacobian, &R::resultLost
    >;
    using Copied = record_fields::Members<&R::runPastStop, &R::fixedStepState, &R::fixedStepBase>;
    using Groups = record_fields::Members<>;
};

// This is the root of the classification. Twelve instance-locating members are kept, three error
// and pivot values are copied, and the twenty groups are each classified by their own
// specialization above.
template <>
struct FmuStateFields<KorvaneThreadData> {
    using R = KorvaneThreadData;
    using Kept = record_fields::Members<
        &R::log, &R::statusFilesOff, &R::work, &R::routineTagObserver, &R::storage, &R::finalStateFileName,
        &R::noLog, &R::messageCallback, &R::interface, &R::eventLog, &R::externalLibraries, &R::tables
    >;
    using Copied = record_fields::Members<&R::lastErrorCode, &R::optimiserErrorCode, &R::pivotWeight>;
    using Groups = record_fields::Members<
        &R::run, &R::settings, &R::driver, &R::control, &R::inputs, &R::requests, &R::inlineCorrector,
        &R::basic, &R::impulses, &R::runRecord, &R::resultAndValues, &R::model, &R::simControl, &R::driverRun,
        &R::stepDiagnostics, &R::standalone, &R::crossing, &R::newton, &R::sqp, &R::runApi
    >;
};

}  // namespace krt
