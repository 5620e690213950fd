// Texts of the numbered message tables, as they are printed. "%d" takes the
// next integer, "%e" the next double, "%s" the next text argument.
#include "runtime/base/message_texts.hpp"

namespace krt {
namespace {

// Entry 0 of every table: the number itself fills in "%d".
constexpr const char* kOutOfRange = "No error text available (wrong error number %d).\n";

// dserru_: the DSblock interface and the description calls (numbers 1001 to 1053).
const char* const kDserruTexts[] = {
    /* out of range */ kOutOfRange,
    /* 1001 */ "Error in DSblock %s, when calling subroutine blockB\n"
               "with iopt=2: Argument INFO(1) (= %d) has to be\n"
               "in the range 0 <= INFO(1) <= 3.\n",
    /* 1002 */ "Error in DSblock %s, when calling subroutine blockB\n"
               "with iopt=2: Argument INFO(2) (= %d) has to be 0 or 1.\n",
    /* 1003 */ "Error in DSblock %s, when calling subroutine blockB\n"
               "with iopt=2: Argument SIG(%d) = %d.\n"
               "Must be greater than or equal to zero.\n",
    /* 1004 */ "Error in DSblock %s, when calling subroutine blockB\n"
               "with iopt=2: Argument DIM(%d) = %d.\n"
               "Must be greater than or equal to zero.\n",
    /* 1005 */ "Error in DSblock %s, when calling subroutine blockB\n"
               "with iopt=2: Arguments DIM(1) (=%d), DIM(12) (=%d),\n"
               "DIM(13) (=%d) and DIM(14) (=%d) are not compatible\n"
               "to each other\n"
               "(if DIM(14) > 0, DIM(12)+DIM(13)+DIM(14) = DIM(1) required).\n",
    /* 1006 */ "Error in DSblock %s, when calling subroutine blockB\n"
               "with iopt=2: Arguments DIM(1) (=%d), DIM(12) (=%d),\n"
               "DIM(13) (=%d) and DIM(15) (=%d) are not compatible\n"
               "to each other\n"
               "(if DIM(15) > 0, DIM(12)+DIM(13)+DIM(15) = DIM(1) required).\n",
    /* 1007 */ "Error in DSblock %s, when calling subroutine blockB\n"
               "with iopt=2: Arguments DIM(1) (=%d), DIM(12) (=%d)\n"
               "and DIM(13) (=%d) are not compatible to each other\n"
               "(if DIM(14)=0 and DIM(15)=0, DIM(12)+DIM(13) = DIM(1) required).\n",
    /* 1008 */ " Error in DSblock %s, when calling subroutine blockB\n"
               "with iopt=2: Argument INFO(3) (= %d) has to be 0 or 1.\n",
    /* 1009 */ "Vector SUBNAM too short to hold all subroutine names of a DSblock.\n"
               "(dim(SUBNAM) = %d; required dimensions = %d).\n",
    /* 1010 */ "Error should never occur:\n"
               "Block identifier IDBLO (= %d) is not in the range\n"
               "1 <= IDBLO <= %d.\n",
    /* 1011 */ "DSblock %s is not defined.\n",
    /* 1012 */ "No error text available (wrong error number 12).\n",
    /* 1013 */ "No error text available (wrong error number 13).\n",
    /* 1014 */ "No error text available (wrong error number 14).\n",
    /* 1015 */ "Warning in DSblock utility subroutine BLO3DD:\n"
               "Argument TYPE (=%d) out of range.\n"
               "1 <= TYPE <= %d required. Call of BLO3DD is ignored.\n",
    /* 1016 */ "Warning in DSblock utility subroutine BLO3DD:\n"
               "Argument DVAL (=%e) must be greater than 0.0D0\n"
               "for TYPE = %d. Call of BLO3DD is ignored.\n",
    /* 1017 */ "Warning in DSblock utility subroutine BLO3DE:\n"
               "BLO3DE has to be called in blockB subroutine, if IOPT=3.\n"
               "Call of BLO3DE is ignored.\n",
    /* 1018 */ "Warning in DSblock utility subroutine BLO3DE:\n"
               "Length of x-scaling vector (=%d) is wrong.\n"
               "Has to be %d. Call of BLO3DE is ignored.\n",
    /* 1019 */ "Warning in DSblock utility subroutine BLO3DE:\n"
               "Argument TYPE (=%d) must be 1.\n"
               "Call of BLO3DE is ignored.\n",
    /* 1020 */ "No error text available (wrong error number 20).\n",
    /* 1021 */ "Warning in DSblock utility subroutine BLO3DI:\n"
               "Argument TYPE (=%d) has to be in the range\n"
               "1 <= TYPE <= 6 (other argument IVAL=%d).\n"
               "Call of BLO3DI is ignored.\n",
    /* 1022 */ "Warning in DSblock utility subroutine BLO3DI:\n"
               "(TYPE = %d) Argument IVAL (=%d) > 0 required.\n"
               "Call of BLO3DI is ignored.\n",
    /* 1023 */ "Warning in DSblock utility subroutine BLO3DI:\n"
               "(TYPE = %d) Argument IVAL (=%d) >= 0 required.\n"
               "Call of BLO3DI is ignored.\n",
    /* 1024 */ "Warning in DSblock utility subroutine BLO3DI:\n"
               "(TYPE = %d) Argument IVAL (=%d) has to be 0 or 1.\n"
               "Call of BLO3DI is ignored.\n",
    /* 1025 */ "Warning in DSblock utility subroutine BLO3DI:\n"
               "(TYPE = %d) Argument IVAL (=%d) has to be 1, 2 or 3.\n"
               "Call of BLO3DI is ignored.\n",
    /* 1026 */ "Warning in DSblock utility subroutine BLO3DI:\n"
               "(TYPE = %d) Argument IVAL (=%d) has to be 2 or 3.\n"
               "Call of BLO3DI is ignored.\n",
    /* 1027 */ "Warning in DSblock utility subroutine BLO3DI:\n"
               "(TYPE = %d) Argument IVAL (=%d) has to be >= 0.\n"
               "Call of BLO3DI is ignored.\n",
    /* 1028 */ "No error text available (wrong error number 28).\n",
    /* 1029 */ "No error text available (wrong error number 29).\n",
    /* 1030 */ "No error text available (wrong error number 30).\n",
    /* 1031 */ "Warning in DSblock utility subroutine BLO3UX:\n"
               "Argument GU (=%d) has to be 0, 1 or 2. GU = 1 assumed.\n",
    /* 1032 */ "Warning in DSblock utility subroutine BLO3UX:\n"
               "Argument GXD (=%d) has to be 0 or 1. GXD = 1 assumed.\n",
    /* 1033 */ "Warning in DSblock utility subroutine BLO3UX:\n"
               "Argument KXD (=%d) has to be 0 or 1. KXD = 1 assumed.\n",
    /* 1034 */ "Warning in DSblock utility subroutine BLO3SID:\n"
               "Input argument TYPE (=%d) has to be 0, 1, 2, 3 or 4.\n"
               "Output arguments are set according to: DVAL=0.0D0, IERR=1.\n",
    /* 1035 */ "Warning in DSblock utility subroutine BLO3SII:\n"
               "Input argument TYPE (=%d) has to be 1, 2 or 3.\n"
               "Output arguments are set according to: IVAL=0, IERR=1.\n",
    /* 1036 */ "Warning in DSblock utility subroutine BLO3MD:\n"
               "Subroutine called at wrong place\n"
               "(number of already defined parameters: %d\n"
               " maximum number of parameters        : %d\n"
               " Type of parameter (must be 3)       : %d )\n"
               "Call of BLO3MD is ignored.\n",
    /* 1037 */ "Warning in DSblock utility subroutine BLO3MI:\n"
               "Subroutine called at wrong place\n"
               "(number of already defined parameters: %d\n"
               " maximum number of parameters        : %d\n"
               " Type of parameter (must be 1)       : %d )\n"
               "Call of BLO3MI is ignored.\n",
    /* 1038 */ "Error in DSblock utility subroutine BLO3Rx:\n"
               "Argument NDIM (= %d) of %s parameter %s is wrong.\n"
               "Must be in the range 1 <= NDIM <= 6.\n"
               "You have to modify your blockB subroutine correspondingly.\n",
    /* 1039 */ "Error in DSblock utility subroutine BLO3Rx:\n"
               "Argument DIM(%d) = %d of %s parameter %s is wrong.\n"
               "Must be greater than zero.\n"
               "You have to modify your blockB subroutine correspondingly.\n",
    /* 1040 */ "Error in DSblock utility subroutine BLO3Px/BLO3Rx:\n"
               "Definition of %s parameter %s is rejected, since all\n"
               "required %d parameters are already defined.\n"
               "You have to modify your blockB subroutine correspondingly.\n",
    /* 1041 */ "Error in DSblock utility subroutine BLO3Rx:\n"
               "Definition of %s parameter %s with its\n"
               "%d array elements is rejected, since more\n"
               "parameter elements defined as required\n"
               "(number of already defined parameter elements: %d,\n"
               " maximum number of parameter elements        : %d).\n"
               "You have to modify your blockB subroutine correspondingly.\n",
    /* 1042 */ "Error in DSblock, after subroutine blockB has been called\n"
               "with iopt=2: Not enough parameters defined\n"
               "(number of defined parameters          : %d,\n"
               " number of required parameters (SIG(6)): %d)\n",
    /* 1043 */ "Error in DSblock, after subroutine blockB has been called\n"
               "with iopt=2: Not enough parameter elements defined\n"
               "(number of defined parameter elements : %d,\n"
               " number of required parameter elements: %d)\n",
    /* 1044 */ "No error text available (wrong error number 44).\n",
    /* 1045 */ "Error in DSblock utility subroutine BLO3Tx:\n"
               "Argument NDIM (= %d) of %s-signal %s is wrong.\n"
               "Must be in the range 1 <= NDIM <= 6.\n"
               "You have to modify your blockB subroutine correspondingly.\n",
    /* 1046 */ "Error in DSblock utility subroutine BLO3Tx:\n"
               "Argument DIM(%d) = %d of %s-signal %s is wrong.\n"
               "Must be greater than zero.\n"
               "You have to modify your blockB subroutine correspondingly.\n",
    /* 1047 */ "Error in DSblock utility subroutine BLO3Sx/BLO3Tx:\n"
               "Definition of %s-signal %s is rejected, since all\n"
               "required %d signals are already defined.\n"
               "You have to modify your blockB subroutine correspondingly.\n",
    /* 1048 */ "Error in DSblock utility subroutine BLO3Sx:\n"
               "Definition of signal \"%s\" is rejected since for this signal\n"
               "category already %d elements defined, which is the maximum.\n"
               "You have to modify your blockB subroutine correspondingly.\n",
    /* 1049 */ "No error text available (wrong error number 49).\n",
    /* 1050 */ "No error text available (wrong error number 50).\n",
    /* 1051 */ "Error in DSblock, after subroutine blockB has been called\n"
               "with iopt=2: Not enough %s-signals defined\n"
               "(number of defined signals : %d,\n"
               " number of required signals: %d)\n",
    /* 1052 */ "Error in DSblock, after subroutine blockB has been called\n"
               "with iopt=2: Not enough %s-signal elements defined\n"
               "(number of defined signal elements : %d,\n"
               " number of required signal elements: %d)\n",
    /* 1053 */ "Error in DSblock auxiliary subroutine BLOLUB:\n"
               "No more logical unit numbers available\n"
               "(maximum number of unit numbers: %d).\n",
};


#if !defined(KRT_VARIANT_ALTIVEX)

// rpderr_: the integrators and their input checks.
const char* const kRpderrTexts[] = {
    /* out of range */ kOutOfRange,
    /* 1 */ "Some element of INFO vector is not zero or one.\n",
    /* 2 */ "Number of equations NEQ (=%d) <= 0.\n",
    /* 3 */ "Maximum order MAXORD (=%d) out of range.\n",
    /* 4 */ "Length needed for double precision work array DUM is %d,\n"
            "exceeds actual length = %d.\n",
    /* 5 */ "Length needed for integer work array IDUM is %d,\n"
            "exceeds actual length = %d.\n",
    /* 6 */ "Some element of relative tolerance vector RTOL is < 0.\n",
    /* 7 */ "Some element of absolute tolerance vector ATOL is < 0.\n",
    /* 8 */ "All elements of relative and absolute tolerance vectors\n"
            "RTOL and ATOL are zero.\n",
    /* 9 */ "INFO(4) = 1 and TSTOP (=%e) before TOUT (=%e).\n",
    /* 10 */ "Maximum step size HMAX (=%e) < 0.0.\n",
    /* 11 */ "Next output time TOUT (=%e) before last\n"
             "output time T (=%e).\n",
    /* 12 */ "INFO(8)=1 and required initial stepsize H0=0.0\n",
    /* 13 */ "Some element of error weight vector WT is <= 0.0\n",
    /* 14 */ "Next output point TOUT (=%e) too close to\n"
             "initial/event time T (=%e) to start integration.\n",
    /* 15 */ "INFO(4)=1 and TSTOP (=%e) before actual\n"
             "time instant T (=%e).\n",
    /* 16 */ "Lower band width ML (=%d) of Jacobian out of range\n"
             "(either < 0 or > number of equations NEQ).\n",
    /* 17 */ "Upper band width MU (=%d) of Jacobian out of range\n"
             "(either < 0 or > number of equations NEQ).\n",
    /* 18 */ "Output time TOUT is equal to starting time T (=%e).\n"
             "This is not allowed for the used integrator. Other integrators\n"
             "may support T=TOUT on the first call.\n",
    /* 19 */ "Number of root equations NG (=%d) < 0.\n",
    /* 20 */ "A root too near to initial point detected.\n",
    /* 21 */ "INFO(1) = -1. May have one of the following reasons:\n"
             "- Wrong initialization of INFO(1)\n"
             "- The last call of the integrator terminated with negative IDID\n"
             "  and no appropriate action was taken (or action was taken and\n"
             "  INFO(1) was not reset to 0 or 1)\n"
             "- An error occured on the last call of the integrator and the\n"
             "  integrator was called again with INFO(1)=-1.\n",
    /* 22 */ "Consecutive occurences of illegal input (5 times).\n",
    /* 23 */ "Some element of crossing type vector JCROSS is not -1, 0 or 1\n"
             "(JCROSS(%d) = %e).\n",
    /* 24 */ "An apparent infinite loop has been detected. The integrator has made\n"
             "repeated calls (5 times) at time T = %e and integration has\n"
             "not advanced. Check the way you have set the parameters for the\n"
             "call to the code, particularly INFO(1).\n",
    /* 25 */ "Output time TOUT is equal to starting time T (=%e).\n"
             "This is not allowed on continuation calls.\n",
    /* 26 */ "Not allowed to change the value of the actual time instant T.\n"
             "T was changed from %e to %e.\n",
    /* 27 */ "The direction of integration was changed at time TOUT = %e,\n"
             "without restarting the code.\n",
    /* 28 */ "INFO(1) = 1, but integrator was not initialized.\n",
    /* 29 */ "Wrong error text (number 29)\n",
    /* 30 */ "Wrong error text (number 30)\n",
    /* 31 */ "Number of equations (NEQ) increased between calls of integrator\n"
             "(NEQ_OLD = %d, NEQ_NEW = %d).\n",
    /* 32 */ "At time T (=%e), length LDUM (=%d) of work array DUM too small\n",
    /* 33 */ "At time T (=%e), length LIDUM (=%d) of work array IDUM too small\n",
    /* 34 */ "At time T (=%e), weighted error tolerance EWT(%d) (=%e)\n"
             "has become less or equal 0.\n",
    /* 35 */ "Wrong error text (number 35)\n",
    /* 36 */ "At time T (=%e) next step size H (=%e) too small\n"
             "(T + H = T on the next step). Solver will continue.",
    /* 37 */ "Wrong error text (number 37)\n",
    /* 38 */ "Wrong error text (number 38)\n",
    /* 39 */ "Wrong error text (number 39)\n",
    /* 40 */ "Wrong error text (number 40)\n",
    /* 41 */ "Wrong error text (number 41)\n",
    /* 42 */ "Required minimum stepsize HMIN (=%e) < 0\n",
    /* 43 */ "Weighted error tolerance EWT (%d) (=%e) is negative.\n",
    /* 44 */ "Wrong error text (number 44)\n",
    /* 45 */ "Wrong error text (number 45)\n",
    /* 46 */ "Wrong error text (number 46)\n",
    /* 47 */ "Wrong error text (number 47)\n",
    /* 48 */ "Interpolation of derivative of order K (=%d) is not allowed.\n",
    /* 49 */ "Interpolation was required for a time instant T (=%e), which\n"
             "is not in the current interval of integration\n"
             "TCUR - HU (=%e) ... TCUR (=%e), where\n"
             "TCUR is the current time instant and HU is the last stepsize used.\n",
    /* 50 */ "Above warning will be suppressed in the sequel, printed (%d) times.\n",
};

// dserrs_: the simulation driver and its set-up checks.
const char* const kDserrsTexts[] = {
    /* out of range */ kOutOfRange,
    /* 1 */ "Only numeric calculation of Jacobian possible, therefore\n"
            "code for symbolic Jacobian will not be used.\n",
    /* 2 */ "ODE integration method not allowed, if F5 equation activated\n"
            "(F5=1: solve overdetermined DAE using stabilization equation).\n",
    /* 3 */ "DAE integration method %s not allowed for overdetermined\n"
            "DAE with actual setting of F3/F4/F5\n"
            "(F3 = %d, F4 = %d, F5 = %d).\n",
    /* 4 */ "HDAE integration method MEXX not allowed for HDAE, if\n"
            "F3 equation activated (F3=1: use index-1 condition during integration).\n",
    /* 5 */ "Final simulation time tEnd (=%e) must be greater than or\n"
            "equal to initial time t0 (=%e).\n",
    /* 6 */ "Communication time gride size dT (=%e)\n"
            "must be greater than or equal to zero.\n",
    /* 7 */ "Either communication grid size dT (=%e) or\n"
            "number of communication intervalls nCom (=%d)\n"
            "must be greater than zero.\n",
    /* 8 */ "Number of communication intervals nCom (=%d)\n"
            "must be greater than or equal to zero.\n",
    /* 9 */ "Relative tolerance TolRel (=%e) must be\n"
            "greater than zero.\n",
    /* 10 */ "Integration method %d is not defined.\n"
             "Allowed integration methods are:\n"
             "\n"
             "        |         | model |       |        | dense | state |\n"
             "method  | imethod | typ   | stiff | order  | output| event |\n"
             "--------+---------+-------+-------+--------+-------+-------+\n"
             "deabm   |    1    |   ode |   no  |  1-12  |  yes  |   no  |\n"
             "lsode1  |    2    |   ode |   no  |  1-12  |  yes  |   no  |\n"
             "lsode2  |    3    |   ode |  yes  |  1-5   |  yes  |   no  |\n"
             "lsodar  |    4    |   ode |  both |1-12,1-5|  yes  |  yes  |\n"
             "dopri5  |    5    |   ode |   no  |   5    |   no  |   no  |\n"
             "dopri8  |    6    |   ode |   no  |   8    |   no  |   no  |\n"
             "grk4t   |    7    |   ode |  yes  |   4    |   no  |   no  |\n"
             "dassl   |    8    |   dae |  yes  |  1-5   |  yes  |  yes  |\n"
             "odassl  |    9    |  hdae |  yes  |  1-5   |  yes  |  yes  |\n"
             "mexx    |   10    |  hdae |   no  |  2-24  |   no  |   no  |\n"
             "euler   |   11    |   ode |   no  |   1    |   no  |  yes  |\n"
             "rkfix2  |   12    |   ode |   no  |   2    |   no  |  yes  |\n"
             "rkfix3  |   13    |   ode |   no  |   3    |   no  |  yes  |\n"
             "rkfix4  |   14    |   ode |   no  |   4    |   no  |  yes  |\n"
             "--------+---------+-------+-------+--------+-------+-------+\n",
    /* 11 */ "Integration method %s is not allowed, since for a\n"
             "DAE-model only DAE integration methods are possible\n"
             "(use method=DASSL).\n",
    /* 12 */ "ODE integration method %s is not allowed for a\n"
             "HDAE-model, if algebraic equations are present.\n"
             "(DIM(13) of blockB = NF2 = %d,\n"
             " DIM(14) of blockB = NF3 = %d,\n"
             " DIM(15) of blockB = NF4 = %d)\n",
    /* 13 */ "HDAE integration method MEXX is not allowed for a\n"
             "HDAE-model, if algebraic equations are present\n"
             "(DIM(13) of blockB = NF2 = %d). \n",
    /* 14 */ "Type of communication grid \"Grid = %d\", must be 1..5.\n"
             "(Grid = 1: equidistant grid\n"
             "      = 2: vector of (monotonically increasing) grid points\n"
             "      = 3: automatic selection of grid by integrator\n"
             "      = 4: grid controlled by model (call to \"increment\" or to \"blosst\")\n"
             "      = 5: grid controlled by hardware-clock).\n",
    /* 15 */ "Parameter nT (= %d) must be greater than 0.\n",
    /* 16 */ "Type of integrator behaviour at communication grid points\n"
             "Dense = %d, must be 1, 2 or 3\n"
             "(Dense = 1: step exactly to communication grid points and\n"
             "            restart integration.\n"
             "       = 2: step exactly to communication grid points and\n"
             "            continue integration.\n"
             "       = 3: interpolate at communication grid points if possible\n"
             "            by integration method). \n",
    /* 17 */ "Type of event grid EvGrid = %d, must be 0 or 1.\n"
             "(EvGrid= 0: Event points are not included in the output\n"
             "       = 1: Event points are included in the output).\n",
    /* 18 */ "Event order of input functions EvUord = %d, must be\n"
             "greater than or equal to 0\n"
             "(If EvU = 1 then\n"
             "   EvUord =  0: discontinuities of input function points induce\n"
             "                time events\n"
             "          =  1: discontinuities in the function values and in its\n"
             "                first derivative induce time events\n"
             "          ...\n"
             " else EvUord has not effect (Discontinuities of inputs functions\n"
             "      do never induce time events).\n",
    /* 19 */ "Type of error message Error = %d, must be 0, 1 or 2\n"
             "(Error = 0: print only one warning message of every message type,\n"
             "            if integration can be potentially continued.\n"
             "       = 1: print warning message, if integration can be potentially\n"
             "            continued.\n"
             "       = 2: print error message and terminate integration, even if\n"
             "            it may be possible to continue integration).\n",
    /* 20 */ "Parameter Jac = %d, must be 0 or 1.\n",
    /* 21 */ "Parameter xd0Comp = %d, must be 0 or 1.\n",
    /* 22 */ "Parameter f3 = %d, must be 0 or 1.\n",
    /* 23 */ "Parameter f4 = %d, must be 0 or 1.\n",
    /* 24 */ "Parameter f5 = %d, must be 0 or 1.\n",
    /* 25 */ "Parameter Debug = %d, must be 0 or 1.\n"
             "(Debug = 0: do not print Debug information\n"
             "       = 1: print Debug information of priority \"PriDebug\").\n",
    /* 26 */ "Parameter PriDebug = %d, must be > 0.\n",
    /* 27 */ "Parameter fMax (= %d) must be greater than\n"
             "or equal to 0\n"
             "(fMax = 0: Number of function evaluations is not restricted\n"
             "      > 0: Integration is stopped after fMax evaluations of\n"
             "           right hand side).\n",
    /* 28 */ "Parameter OrdMax (= %d) must be greater than or equal to 0.\n"
             "(OrdMax = 0: order of integration method is not restricted\n"
             "        > 0: maximum order of integration method, if method order\n"
             "             can be varied).\n",
    /* 29 */ "Parameter hMax (= %e) must be greater than or equal to 0.\n"
             "(hMax = 0: maximum stepsize of integration method is not restricted\n"
             "      > 0: maximum stepsize of integration method).\n",
    /* 30 */ "Parameter hMin (= %e) must be greater than or equal to 0.\n"
             "(hMin = 0: minimum stepsize of integration method is not restricted\n"
             "      > 0: minimum stepsize of integration method).\n"
             "hmin is presently only available for method LSODAR\n",
    /* 31 */ "Parameter h0 (= %e) must be greater than or equal to 0.\n"
             "(h0 = 0: initial stepsize of integration method is selected\n"
             "         by integration method.\n"
             "    > 0: initial stepsize of integration method to be used).\n",
    /* 32 */ "Parameter tEps (= %e) must be greater than or equal to 0\n"
             "(tEps >= 0: bound to check, whether two time instants should be treated\n"
             "            as equal).\n",
    /* 33 */ "Parameter EvEps (= %e) must be > 0\n"
             "(EvEps > 0: hysteresis epsilon at event points).\n",
    /* 34 */ "Parameter EvIter (= %d) must be > 0\n"
             "(EvIter > 0: maximum number of iterations at an event).\n",
    /* 35 */ "Parameter DelayMin (= %e) must be\n"
             "greater than or equal to 0\n"
             "(DelayMin >= 0: minimum time increment in delay buffers).\n",
    /* 36 */ "Grid = 2 and no communication time grid vector tgrid\n"
             "is provided. Grid is changed to 3 (automatic mode).\n",
    /* 37 */ "Time instants of communication time grid vector tCom\n"
             "are not strict monotonically increasing\n"
             "(tCom( %d ) = %e,\n"
             " tCom( %d ) = %e).\n",
    /* 38 */ "Final time tEnd (=%e) must be greater than or\n"
             "equal to initial time t0 (=%e).\n",
    /* 39 */ "Wrong error text (number 39)\n",
    /* 40 */ "Parameters dT (communication grid-size) and nCom (number of\n"
             "communication intervals) are both zero. This is not allowed.\n"
             "Integration will be terminated. Modify dT or nCom to prevent this\n"
             "message.\n",
    /* 41 */ "The next discontinuous point of the input signals (= %e)\n"
             "is located before the current time instant (= %e).\n"
             "This is probably a programming error.\n",
    /* 42 */ "In DSblock-subroutine blockS dimension of the state vector\n"
             "modified to NX = DIMNEW(1) = %d. However, in DS-block subroutine\n"
             "blockB, the maximum number of state variables was defined to be\n"
             "NXMAX = DIM(1) = %d. Integration will be terminated.\n"
             "Modify blockS or blockB subroutine to prevent this message.\n",
    /* 43 */ "In DSblock-subroutine blockS dimension of the vector of\n"
             "indicator signals modified to NZ = DIMNEW(2) = %d.\n"
             "However, in DS-block subroutine blockB, the maximum number of\n"
             "indicator signals was defined to be NZMAX = DIM(4) = %d.\n"
             "Integration will be terminated. Modify blockS or blockB subroutine\n"
             "to prevent this message.\n",
    /* 44 */ "DSblock-subroutine blockS, argument HCROSS (%d) was\n"
             "set to %d. However, HCROSS(i) must be -1, 0 or 1.\n"
             "Integration will be terminated.\n",
    /* 45 */ "Integration will be terminated, since actual number of\n"
             "indicator signals NZ = %d is not zero and the choosen\n"
             "integration method %s cannot handle state events.\n"
             "Use one of the integration methods with root finder\n"
             "(e.g. lsodar (=4) or dassl (=8)).\n",
    /* 46 */ "Error in subroutine aadsbs. Should never occur.\n"
             "Variable ACTION (= %d) is wrong.\n",
    /* 47 */ "At current time instant T = %e more than\n"
             "fMax = %d evaluations of the right hand side\n"
             "(Actual number of function evaluations: %d,\n"
             " Defined maximum number of function\n"
             " evaluations                          : %d).\n",
    /* 48 */ "At time T = %e in current integration interval\n"
             "T_interval = %e ... %e\n"
             "a large amount of work has been expended\n"
             "(about 500 steps) in the integrator. Probably the communication\n"
             "interval is too large or the system is stiff.\n",
    /* 49 */ "At current time T = %e\n"
             "the error tolerances are too stringent. The tolerances were\n"
             "increased to appropriate values.\n"
             "(e.g. %s (%d) = %e).\n",
    /* 50 */ "At current time T = %e the local error test cannot be satisfied\n"
             "either because a solution is infinite (i.e. unstable system), or \n"
             "because a component of TolAbs is zero and the computed solution is\n"
             "zero too. Integration is terminated.\n",
    /* 51 */ "At time T = %e, in current integration interval\n"
             "T_interval = %e ... %e\n"
             "a large amount of work has been expended (about 500 steps) in the\n"
             "integrator. Either the communication interval is too large or the\n"
             "problem is stiff. In the latter case use a stiff solver instead\n"
             "(e.g. lsodar (=4) or dassl (=8)).\n",
    /* 52 */ "At time T = %e and stepsize\n"
             "H = %e the code had repeated error test failures\n"
             "on the last attempted step. A singularity in the solution may be\n"
             "present. (For DAEs: Provide initial values of X and of XD which\n"
             "are consistent). Integration will be terminated.\n",
    /* 53 */ "At time T = %e and stepsize\n"
             "H = %e the corrector could not converge.\n"
             "Repeated convergence test failures occurred on the last attempted step\n"
             "in the code. An inaccurate or ill-conditioned Jacobian may be the\n"
             "problem. Integration will be terminated.\n",
    /* 54 */ "At time T = %e and stepsize\n"
             "H = %e the matrix of partial derivatives\n"
             "(= Jacobian) is singular. Some of the model equations may be redundant.\n"
             "The code cannot solve the problem as stated. It is possible that the\n"
             "redundant equations could be removed, and then the code could solve the\n"
             "problem. It is also possible that a solution to your problem either does\n"
             "not exist or is not unique. Integration will be terminated.\n",
    /* 55 */ "At time T = %e the code had multiple\n"
             "convergence test failures, preceeded by multiple error test failures,\n"
             "on the last attempted step. It is possible that your problem is\n"
             "ill-posed, and cannot be solved using this code. Or, there may be a\n"
             "discontinuity or singularity in the solution.\n"
             "Integration will be terminated.\n",
    /* 56 */ "At time T = %e and stepsize\n"
             "H = %e the corrector could not\n"
             "converge due to repeated model evaluation\n"
             "failures during this step.\n"
             "Integration will be terminated.\n",
    /* 57 */ "At time T = %e and stepsize\n"
             "H = %e the corrector could not\n"
             "converge because IRES was equal to minus two.\n"
             "Integration will be terminated.\n",
    /* 58 */ "At time T = %e and stepsize\n"
             "H = %e the DAE-solver failed to\n"
             "compute the initial derivative of the state vector XD. This could\n"
             "happen because the initial approximation to XD was not very good,\n"
             "or if a XD consistent with the initial X does not exist. The problem\n"
             "could also be caused by an inaccurate or singular iteration matrix.\n"
             "Integration will be terminated.\n",
    /* 59 */ "At time T = %e and stepsize\n"
             "H = %e the code had repeated error test failures\n"
             "on the last attempted step. A singularity in the solution may be\n"
             "present. (For DAEs: Provide initial values of X and of XD which\n"
             "are consistent). Integration will be terminated.\n",
    /* 60 */ "Input parameter %s (= %d) must be 0 or 1.\n",
    /* 61 */ "The next discontinuous point of the input signals (= %e)\n"
             "is located before the current time instant (= %e).\n"
             "This is probably a programming error.\n",
    /* 62 */ "Error in DSblock subroutine blockV at time T = %e.\n"
             "Argument INFO (=%d) has to be 0, 1 or 2.\n",
    /* 63 */ "Error in DSblock subroutine blockV at time T = %e.\n"
             "Dimension of the state vector modified to NX = DIMNEW(1) = %d.\n"
             "However, in DS-block subroutine blockB, the maximum number of state\n"
             "variables was defined to be NXMAX = DIM(1) = %d.\n"
             "Integration will be terminated. Modify blockV or blockB subroutine\n"
             "to prevent this message.\n",
    /* 64 */ "Error in DSblock subroutine blockV at time T = %e.\n"
             "Dimension of the state vector changed from NX = %d to\n"
             "NX = DIMNEW(1) = %d. However, INFO parameter is set to zero\n"
             "(= do not restart integration). Integration will be terminated.\n"
             "Set INFO=1 in subroutine blockV to prevent this message.\n",
    /* 65 */ "Error in DSblock subroutine blockV at time T = %e.\n"
             "Dimension of the vector of indicator signals modified to\n"
             "NZ = DIMNEW(2) = %d. However, in DS-block subroutine blockB,\n"
             "the maximum number of indicator signals was defined to be\n"
             "NZMAX = DIM(4) = %d. Integration will be terminated.\n"
             "Modify blockV or blockB subroutine to prevent this message.\n",
    /* 66 */ "Error in DSblock subroutine blockV at time T = %e.\n"
             "Dimension of the vector of indicator functions changed from\n"
             "NZ = %d to NZ = DIMNEW(2) = %d. However, INFO parameter\n"
             "is set to zero (= do not restart integration). Integration will be\n"
             "terminated. Set INFO=1 in subroutine blockV to prevent this message.\n",
    /* 67 */ "Error in DSblock subroutine blockV at time T = %e.\n"
             "A new time event was defined (TEVENT(1) = %e) although the\n"
             "last defined time event (TEVENT(1) = %e) has not been reached\n"
             "yet. Integration will be terminated.\n",
    /* 68 */ "Warning in DSblock subroutine blockV at time T = %e.\n"
             "Argument IPRIOR (= %d) has to be in the range\n"
             "0 < IPRIOR <= 100. Integration continues with IPRIOR = 50.\n",
    /* 69 */ "EvU (= %d) must be 0 or 1.\n"
             "(EvU = 0: Discontinuities of input functions never induce time events.\n"
             "     = 1: Discontinuities of input functions induce time events\n"
             "          according to EvUord)\n",
    /* 70 */ "When using integration method rkfix, an automatic communication\n"
             "time grid (grid=3) is not possible.\n",
    /* 71 */ "Grid = 2 and no communication time grid vector tgrid\n"
             "is provided. Grid is changed to 1 (equidistant mode).\n",
    /* 72 */ "Output interval was not set during initialization. The interval\n"
             "%e will be used until it is changed by the model.\n",
    /* 73 */ "Parameter \"fexcep\" (= %d) must be 0 or 1. fexcep=1 assumed.\n"
             "(0/1 floating exception crashes/stops korvane).\n",
    /* 74 */ "Parameter \"shared\" (= %d) must be 0, 1 or 2. shared=0 assumed.\n"
             "(type of process communication, if grid = 5\n"
             " = 0: no communication (single process, no hardware clock)\n"
             " = 1: no communication (single process, hardware clock)\n"
             " = 2: shared memory (multiple processes, hardware clock)).\n",
    /* 75 */ "Parameter \"tscale\" (= %e) must be > 0.\n"
             "(tscale = simulation-clock/hardware-clock, if grid=5\n"
             "        > 1: simulation is too slow; scale hardware-clock\n"
             "        = 1: simulation-time = real-time (hardware-clock)\n"
             "        < 1: hardware-clock is too slow; scale simulation).\n",
    /* 76 */ "Programming error in aadsfi: nwiter (=%d) > niter (%d).\n",
    /* 77 */ "Integration method %s is not allowed, since for an\n"
             "inline DAE-model only IDASSL is allowed.\n",
    /* 78 */ "IDASSL is only allowed for an inline DAE model\n",
    /* 79 */ "Inline integration can only be combined with Euler.\n",
    /* 80 */ "At time T = %e and stepsize\n"
             "H = %e the corrector could not converge\n"
             "because there were model evaluation failures\n"
             "and the stepsize cannot be reduced further.\n"
             "Integration will be terminated.\n",
};

// dserrr_: storage management and display lines.
const char* const kDserrrTexts[] = {
    /* out of range */ kOutOfRange,
    /* 1 */ "Error in storage management (%d in %s).\n",
    /* 2 */ "Not enough character work space\n",
    /* 3 */ "Error in storage management: returned character\n"
            "address is out of range.\n",
    /* 4 */ "Error in storage management: illegal memory location.\n",
    /* 5 */ "Work space not large enough. Storage exceeded.\n",
    /* 6 */ "\n",
    /* 7 */ "%s\n",
};

#endif  // !KRT_VARIANT_ALTIVEX

}  // namespace

// A table is the text array plus its first and last message number. Index 0 holds the out-of-range
// text, and number first sits at index 1. So number n is at index n - first + 1; for example, 1011
// is at index 11 and 1053 at the last index, 54. The placeholder texts, such as 1012 to 1014, keep
// the numbers dense so that this arithmetic stays valid.
const MessageTable kDserruTable = {kDserruTexts, 1001, 1053};
#if !defined(KRT_VARIANT_ALTIVEX)
// Numbers 1 to 50, so number n is at index n. Entry 36 has no trailing newline, unlike its
// neighbours.
const MessageTable kRpderrTable = {kRpderrTexts, 1, 50};
// Numbers 1 to 80, at indices 1 to 80. Both the bound here and the matching static_assert below
// must change when a text is added, or later numbers will point at the wrong text.
const MessageTable kDserrsTable = {kDserrsTexts, 1, 80};
// Numbers 1 to 7. Entry 7 prints only its text argument followed by a newline.
const MessageTable kDserrrTable = {kDserrrTexts, 1, 7};
#endif

// The array length must be one more than the count of numbers, 1053 - 1001 + 1 = 53. A missing
// comma between two entries would join adjacent literals into one and shorten the array, and this
// assert catches that at compile time.
static_assert(sizeof kDserruTexts / sizeof kDserruTexts[0] == 1 + 53);
#if !defined(KRT_VARIANT_ALTIVEX)
// 1 + 50 entries, matching the bounds 1 to 50 in kRpderrTable.
static_assert(sizeof kRpderrTexts / sizeof kRpderrTexts[0] == 1 + 50);
// 1 + 80 entries, matching the bounds 1 to 80 in kDserrsTable.
static_assert(sizeof kDserrsTexts / sizeof kDserrsTexts[0] == 1 + 80);
// 1 + 7 entries, matching the bounds 1 to 7 in kDserrrTable.
static_assert(sizeof kDserrrTexts / sizeof kDserrrTexts[0] == 1 + 7);
#endif

}  // namespace krt
