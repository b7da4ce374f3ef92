// kelvara_fullform_mex: the peer the bench times the shipped module against
// (bench/module_margin.m): the same projections on the full r×r matrix
// M = B·Bᵀ, as a user would write them with a BLAS, OpenBLAS's dsymv and dsyr
// per projection (u = M·v, then M ← M + coef·u·uᵀ, the rank-one update that
// B ← B·L makes of M).
//
//   [M, bhat] = kelvara_fullform_mex(C, X, G, thresh, gamma, maxIters)
//   text = kelvara_fullform_mex('config')
//
// The second form names the OpenBLAS build, the kernels it chose for this
// processor and the library the BLAS calls resolve to: in a host already
// linked with another BLAS, that one's symbols would come first. A bench tool: the inputs are
// assumed well formed (real double, finite G, points in range); the lower triangle of M is the one
// kept.
#include <cblas.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "mex.h"
#include "projection_loop.h"

namespace {

using kelvara_bench::Index;

// M = B·Bᵀ whole, its lower triangle the one kept up to date.
struct FullForm {
    double* M;
    int r;
    std::vector<double> u;

    FullForm(double* matrix, Index rank) : M(matrix), r(static_cast<int>(rank)), u(rank) {
        for (Index k = 0; k < rank * rank; ++k) M[k] = 0.0;
        for (Index k = 0; k < rank; ++k) M[k + k * rank] = 1.0;
    }
    double measure(const double* vIn) {
        cblas_dsymv(CblasColMajor, CblasLower, r, 1.0, M, r, vIn, 1, 0.0, u.data(), 1);
        return cblas_ddot(r, vIn, 1, u.data(), 1);
    }
    void update(double coef) { cblas_dsyr(CblasColMajor, CblasLower, r, coef, u.data(), 1, M, r); }
    // The upper triangle from the lower, so that the caller sees M whole.
    void mirror() {
        for (int j = 0; j < r; ++j)
            for (int k = j + 1; k < r; ++k) M[j + std::int64_t(k) * r] = M[k + std::int64_t(j) * r];
    }
};

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs == 1 && mxIsChar(prhs[0])) {
        // The file itself, not the alternatives system's link to it.
        Dl_info from{};
        char file[PATH_MAX];
        const bool found = dladdr(reinterpret_cast<void*>(&cblas_dsymv), &from) != 0 &&
                           from.dli_fname != nullptr && realpath(from.dli_fname, file) != nullptr;
        const std::string text = std::string(openblas_get_config()) + ", core " +
                                 openblas_get_corename() + ", " +
                                 std::to_string(openblas_get_num_threads()) +
                                 " thread(s), dsymv from " + (found ? file : "?");
        plhs[0] = mxCreateString(text.c_str());
        return;
    }
    if (nrhs < 6) mexErrMsgIdAndTxt("kelvara_fullform:usage", "six inputs are needed");
    const kelvara_bench::Problem p = kelvara_bench::readProblem(prhs);
    mxArray* M = mxCreateDoubleMatrix(p.r, p.r, mxREAL);
    mxArray* bhat = mxCreateDoubleMatrix(p.c, 1, mxREAL);
    FullForm form(mxGetPr(M), p.r);
    kelvara_bench::projectAll(p, mxGetPr(bhat), form);
    form.mirror();
    plhs[0] = M;
    if (nlhs > 1)
        plhs[1] = bhat;
    else
        mxDestroyArray(bhat);
}
