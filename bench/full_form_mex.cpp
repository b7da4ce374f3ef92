// kelvara_fullform_mex: the peer the bench times the shipped module against
// (bench/module_margin.m): the same projections on the full r×r matrix
// M = B·Bᵀ, as a user would write them with a BLAS, OpenBLAS's dsymv and dsyr
// per projection (u = M·v, then M ← M + coef·u·uᵀ, the rank-one update that
// B ← B·L makes of M).
//
//   [M, bhat] = kelvara_fullform_mex(C, X, G, thresh, gamma, maxIters)
//   text = kelvara_fullform_mex('config')
//
// The second form names the OpenBLAS build and the kernels it chose for this
// processor. A bench tool: the inputs are assumed well formed (real double,
// finite G, points in range); the lower triangle of M is the one kept.
#include <cblas.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mex.h"

namespace {

using Index = std::int64_t;

struct Problem {
    const double* C;
    Index c;
    const double* G;
    Index n, r;
    double thresh, gamma;
    Index maxIters;
};

double sumOfSquares(const double* x, Index count) {
    double s = 0.0;
    for (Index k = 0; k < count; ++k) s = s + x[k] * x[k];
    return s;
}

void project(const Problem& p, double* M, double* bhat) {
    const Index c = p.c, r = p.r;
    for (Index k = 0; k < r * r; ++k) M[k] = 0.0;
    for (Index k = 0; k < r; ++k) M[k + k * r] = 1.0;
    if (c == 0) return;
    std::memcpy(bhat, p.C + 3 * c, static_cast<std::size_t>(c) * sizeof(double));
    std::vector<double> lambda(c, 0.0), lambdaOld(c, 0.0), v(r), u(r);
    const double gamma1 = p.gamma + 1.0;
    const int ri = static_cast<int>(r);
    Index iter = 0;
    for (Index i = 0;; i = i + 1 == c ? 0 : i + 1, ++iter) {
        const Index a = static_cast<Index>(p.C[i]) - 1;
        const Index b = static_cast<Index>(p.C[i + c]) - 1;
        for (Index k = 0; k < r; ++k) v[k] = p.G[a + k * p.n] - p.G[b + k * p.n];
        cblas_dsymv(CblasColMajor, CblasLower, ri, 1.0, M, ri, v.data(), 1, 0.0, u.data(), 1);
        const double vMv = cblas_ddot(ri, v.data(), 1, u.data(), 1);
        const double delta = static_cast<double>(static_cast<std::int32_t>(p.C[i + 2 * c]));
        const double cand = (1.0 / vMv - 1.0 / bhat[i]) * ((delta * p.gamma) / gamma1);
        const double alpha = lambda[i] > cand ? cand : lambda[i];
        lambdaOld[i] = lambda[i];
        const double beta = delta * alpha;
        bhat[i] = (bhat[i] * p.gamma) / ((beta * bhat[i]) + p.gamma);
        lambda[i] = lambda[i] - alpha;
        cblas_dsyr(CblasColMajor, CblasLower, ri, beta / (1.0 - beta * vMv), u.data(), 1, M, ri);
        if (i == c - 1) {
            const double norm = std::sqrt(sumOfSquares(lambdaOld.data(), c)) +
                                std::sqrt(sumOfSquares(lambda.data(), c));
            if (norm == 0.0) break;
            double change = 0.0;
            for (Index j = 0; j < c; ++j) change = change + std::fabs(lambdaOld[j] - lambda[j]);
            if (p.thresh > change / norm || iter >= p.maxIters) break;
        }
    }
    // The upper triangle from the lower, so that the caller sees M whole.
    for (Index j = 0; j < r; ++j)
        for (Index k = j + 1; k < r; ++k) M[j + k * r] = M[k + j * r];
}

Index iterationLimit(double value) {
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483648LL;
    return static_cast<std::int32_t>(value);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs == 1 && mxIsChar(prhs[0])) {
        const std::string text = std::string(openblas_get_config()) + ", core " +
                                 openblas_get_corename() + ", " +
                                 std::to_string(openblas_get_num_threads()) + " thread(s)";
        plhs[0] = mxCreateString(text.c_str());
        return;
    }
    if (nrhs < 6) mexErrMsgIdAndTxt("kelvara_fullform:usage", "six inputs are needed");
    Problem p;
    p.C = mxGetPr(prhs[0]);
    p.c = static_cast<Index>(mxGetM(prhs[0]));
    p.G = mxGetPr(prhs[2]);
    p.n = static_cast<Index>(mxGetM(prhs[2]));
    p.r = static_cast<Index>(mxGetN(prhs[2]));
    p.thresh = mxGetScalar(prhs[3]);
    p.gamma = mxGetScalar(prhs[4]);
    p.maxIters = iterationLimit(mxGetScalar(prhs[5]));
    mxArray* M = mxCreateDoubleMatrix(p.r, p.r, mxREAL);
    mxArray* bhat = mxCreateDoubleMatrix(p.c, 1, mxREAL);
    project(p, mxGetPr(M), mxGetPr(bhat));
    plhs[0] = M;
    if (nlhs > 1)
        plhs[1] = bhat;
    else
        mxDestroyArray(bhat);
}
