// The projection loop of the bench's own Octave modules (bench/module_margin.m
// times them beside the shipped one): the constraints in table order, the
// dual and bound updates and the sweep-end test written as kelvara_mex makes
// them, over a form of the factor that the module supplies. A bench tool: the
// inputs are assumed well formed (real double, finite G, points in range).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mex.h"

namespace kelvara_bench {

using Index = std::int64_t;

struct Problem {
    const double* C;
    Index c;
    const double* G;
    Index n, r;
    double thresh, gamma;
    Index maxIters;
};

inline double sumOfSquares(const double* x, Index count) {
    double s = 0.0;
    for (Index k = 0; k < count; ++k) s = s + x[k] * x[k];
    return s;
}

inline Index iterationLimit(double value) {
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483648LL;
    return static_cast<std::int32_t>(value);
}

// (C, X, G, thresh, gamma, maxIters) as kelvara_mex takes them.
inline Problem readProblem(const mxArray* const prhs[]) {
    Problem p;
    p.C = mxGetPr(prhs[0]);
    p.c = static_cast<Index>(mxGetM(prhs[0]));
    p.G = mxGetPr(prhs[2]);
    p.n = static_cast<Index>(mxGetM(prhs[2]));
    p.r = static_cast<Index>(mxGetN(prhs[2]));
    p.thresh = mxGetScalar(prhs[3]);
    p.gamma = mxGetScalar(prhs[4]);
    p.maxIters = iterationLimit(mxGetScalar(prhs[5]));
    return p;
}

// Projects until the sweep-end test stops, starting from bhat = the table's
// bounds. form.measure(v) returns vᵀ·M·v (M = B·Bᵀ) for the constraint's
// difference vector v; form.update(coef) then makes M ← M + coef·u·uᵀ with
// u = M·v, the change of one projection.
template <class Form>
void projectAll(const Problem& p, double* bhat, Form& form) {
    const Index c = p.c, r = p.r;
    if (c == 0) return;
    std::memcpy(bhat, p.C + 3 * c, static_cast<std::size_t>(c) * sizeof(double));
    std::vector<double> lambda(c, 0.0), lambdaOld(c, 0.0), v(r);
    const double gamma1 = p.gamma + 1.0;
    Index iter = 0;
    for (Index i = 0;; i = i + 1 == c ? 0 : i + 1, ++iter) {
        const Index a = static_cast<Index>(p.C[i]) - 1;
        const Index b = static_cast<Index>(p.C[i + c]) - 1;
        for (Index k = 0; k < r; ++k) v[k] = p.G[a + k * p.n] - p.G[b + k * p.n];
        const double vMv = form.measure(v.data());
        const double delta = static_cast<double>(static_cast<std::int32_t>(p.C[i + 2 * c]));
        const double cand = (1.0 / vMv - 1.0 / bhat[i]) * ((delta * p.gamma) / gamma1);
        const double alpha = lambda[i] > cand ? cand : lambda[i];
        lambdaOld[i] = lambda[i];
        const double beta = delta * alpha;
        bhat[i] = (bhat[i] * p.gamma) / ((beta * bhat[i]) + p.gamma);
        lambda[i] = lambda[i] - alpha;
        form.update(beta / (1.0 - beta * vMv));
        if (i == c - 1) {
            const double norm = std::sqrt(sumOfSquares(lambdaOld.data(), c)) +
                                std::sqrt(sumOfSquares(lambda.data(), c));
            if (norm == 0.0) return;
            double change = 0.0;
            for (Index j = 0; j < c; ++j) change = change + std::fabs(lambdaOld[j] - lambda[j]);
            if (p.thresh > change / norm || iter >= p.maxIters) return;
        }
    }
}

}  // namespace kelvara_bench
