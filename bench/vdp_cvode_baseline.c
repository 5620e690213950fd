/* Baseline of bench_standalone_vdp: a plain C program that integrates Van der
 * Pol (mu = 1, x1(0) = 2, x2(0) = 0) with SUNDIALS CVODE (Adams, fixed-point
 * iteration: non-stiff, as DEABM) and writes one row per output point
 * (time, x1, x2, der(x1), der(x2)) with fwrite into a level-4 MAT file whose
 * header states the row count at the end.
 *
 * Usage: vdp_cvode_baseline FILE STOPTIME INCREMENT TOLERANCE */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunnonlinsol/sunnonlinsol_fixedpoint.h>

enum { kColumns = 5 };

static void vanDerPol(const double* x, double* dx) {
    dx[0] = x[1];
    dx[1] = (1.0 - x[0] * x[0]) * x[1] - x[0];
}

static int rhs(sunrealtype t, N_Vector y, N_Vector dy, void* data) {
    (void)t;
    (void)data;
    vanDerPol(N_VGetArrayPointer(y), N_VGetArrayPointer(dy));
    return 0;
}

static int putRow(FILE* f, double t, const double* x) {
    double row[kColumns];
    row[0] = t;
    row[1] = x[0];
    row[2] = x[1];
    vanDerPol(x, row + 3);
    return fwrite(row, sizeof row, 1, f) == 1;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s FILE STOPTIME INCREMENT TOLERANCE\n", argv[0]);
        return 2;
    }
    const double stop = atof(argv[2]), increment = atof(argv[3]), tol = atof(argv[4]);
    const long points = (long)(stop / increment + 0.5);
    FILE* f = fopen(argv[1], "wb");
    if (!f) return 2;
    /* Header of the streamed matrix: double, 5 values per stored column. */
    int32_t header[5] = {0, kColumns, 0, 0, 7};
    if (fwrite(header, sizeof header, 1, f) != 1 || fwrite("data_2", 1, 7, f) != 7) return 2;

    SUNContext ctx;
    if (SUNContext_Create(NULL, &ctx) != 0) return 2;
    N_Vector y = N_VNew_Serial(2, ctx);
    double* x = N_VGetArrayPointer(y);
    x[0] = 2.0;
    x[1] = 0.0;
    void* mem = CVodeCreate(CV_ADAMS, ctx);
    SUNNonlinearSolver nls = SUNNonlinSol_FixedPoint(y, 0, ctx);
    int ok = mem && nls && CVodeInit(mem, rhs, 0.0, y) == CV_SUCCESS &&
             CVodeSStolerances(mem, tol, tol) == CV_SUCCESS && CVodeSetNonlinearSolver(mem, nls) == CV_SUCCESS &&
             CVodeSetMaxNumSteps(mem, 100000) == CV_SUCCESS && CVodeSetStopTime(mem, stop) == CV_SUCCESS;
    ok = ok && putRow(f, 0.0, x);
    long rows = 1;
    for (long k = 1; ok && k <= points; ++k) {
        sunrealtype t = 0.0;
        const double tout = k == points ? stop : k * increment;
        ok = CVode(mem, tout, y, &t, CV_NORMAL) >= 0 && putRow(f, t, x);
        rows += ok;
    }
    header[2] = (int32_t)rows;
    ok = ok && fseek(f, 0, SEEK_SET) == 0 && fwrite(header, sizeof header, 1, f) == 1;
    ok = fclose(f) == 0 && ok;
    CVodeFree(&mem);
    SUNNonlinSolFree(nls);
    N_VDestroy(y);
    SUNContext_Free(&ctx);
    return ok ? 0 : 1;
}
