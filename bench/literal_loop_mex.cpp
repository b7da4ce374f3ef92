// kelvara_literal_mex: the module's arithmetic as plain literal C++ loops, the
// reference the bench times the shipped module against (bench/module_margin.m).
//
//   [GB, bhat, B] = kelvara_literal_mex(C, X, G, thresh, gamma, maxIters)
//   Z = kelvara_literal_mex('output', n, r)
//
// The first form runs the same projections as kelvara_mex in the same order of
// operations, so the same inputs give the same bits; B is column-major and
// every product a textbook loop. The second only creates and returns an n×r
// array: the host's own cost of returning the output, which the bench takes off
// G·B. A bench tool: the inputs are assumed well formed (real double, finite G,
// points in range).
#include <cmath>
#include <cstdint>
#include <cstring>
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

// v = G(a, :) - G(b, :) for the constraint's two points.
void difference(const Problem& p, Index constraint, double* v) {
    const Index a = static_cast<Index>(p.C[constraint]) - 1;
    const Index b = static_cast<Index>(p.C[constraint + p.c]) - 1;
    for (Index k = 0; k < p.r; ++k) v[k] = p.G[a + k * p.n] - p.G[b + k * p.n];
}

// w = Bᵀ·v over B's lower triangle.
void transposedProduct(const double* B, Index r, const double* v, double* w) {
    for (Index k = 0; k < r; ++k) {
        double sum = 0.0;
        for (Index t = k; t < r; ++t) sum = sum + B[t + k * r] * v[t];
        w[k] = sum;
    }
}

// B ← B·L, L the Cholesky factor of I + coef·w·wᵀ in closed form.
void rankOneUpdate(double coef, const double* w, double* B, Index r, double* a, double* h) {
    a[0] = coef;
    for (Index i = 0; i < r; ++i) {
        const double t = w[i] * a[i] * w[i] + 1.0;
        h[i] = std::sqrt(t);
        a[i + 1] = a[i] / t;
    }
    for (Index i = 0; i < r; ++i) {
        double prev = B[i + i * r];
        B[i + i * r] = B[i + i * r] * h[i];
        double s = 0.0;
        for (Index j = i - 1; j >= 0; --j) {
            s = s + prev * w[j + 1];
            prev = B[i + j * r];
            B[i + j * r] = (B[i + j * r] + w[j] * a[j + 1] * s) * h[j];
        }
    }
}

void project(const Problem& p, double* B, double* bhat) {
    const Index c = p.c, r = p.r;
    for (Index k = 0; k < r * r; ++k) B[k] = 0.0;
    for (Index k = 0; k < r; ++k) B[k + k * r] = 1.0;
    if (c == 0) return;
    std::memcpy(bhat, p.C + 3 * c, static_cast<std::size_t>(c) * sizeof(double));
    std::vector<double> lambda(c, 0.0), lambdaOld(c, 0.0), v(r), w(r), a(r + 1), h(r);
    const double gamma1 = p.gamma + 1.0;
    Index iter = 0;
    for (Index i = 0;; i = i + 1 == c ? 0 : i + 1, ++iter) {
        difference(p, i, v.data());
        transposedProduct(B, r, v.data(), w.data());
        const double delta = static_cast<double>(static_cast<std::int32_t>(p.C[i + 2 * c]));
        const double wtw = sumOfSquares(w.data(), r);
        const double cand = (1.0 / wtw - 1.0 / bhat[i]) * ((delta * p.gamma) / gamma1);
        const double alpha = lambda[i] > cand ? cand : lambda[i];
        lambdaOld[i] = lambda[i];
        const double beta = delta * alpha;
        bhat[i] = (bhat[i] * p.gamma) / ((beta * bhat[i]) + p.gamma);
        lambda[i] = lambda[i] - alpha;
        rankOneUpdate(beta / (1.0 - beta * wtw), w.data(), B, r, a.data(), h.data());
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

// GB = G·B, the textbook triple loop.
void product(const double* G, const double* B, double* GB, Index n, Index r) {
    for (Index i = 0; i < n; ++i)
        for (Index j = 0; j < r; ++j) {
            double sum = 0.0;
            for (Index t = 0; t < r; ++t) sum = sum + G[i + t * n] * B[t + j * r];
            GB[i + j * n] = sum;
        }
}

Index iterationLimit(double value) {
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483648LL;
    return static_cast<std::int32_t>(value);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs == 3 && mxIsChar(prhs[0])) {
        plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(mxGetScalar(prhs[1])),
                                       static_cast<mwSize>(mxGetScalar(prhs[2])), mxREAL);
        return;
    }
    if (nrhs < 6) mexErrMsgIdAndTxt("kelvara_literal:usage", "six inputs are needed");
    Problem p;
    p.C = mxGetPr(prhs[0]);
    p.c = static_cast<Index>(mxGetM(prhs[0]));
    p.G = mxGetPr(prhs[2]);
    p.n = static_cast<Index>(mxGetM(prhs[2]));
    p.r = static_cast<Index>(mxGetN(prhs[2]));
    p.thresh = mxGetScalar(prhs[3]);
    p.gamma = mxGetScalar(prhs[4]);
    p.maxIters = iterationLimit(mxGetScalar(prhs[5]));
    mxArray* B = mxCreateDoubleMatrix(p.r, p.r, mxREAL);
    mxArray* bhat = mxCreateDoubleMatrix(p.c, 1, mxREAL);
    project(p, mxGetPr(B), mxGetPr(bhat));
    plhs[0] = mxCreateDoubleMatrix(p.n, p.r, mxREAL);
    product(p.G, mxGetPr(B), mxGetPr(plhs[0]), p.n, p.r);
    if (nlhs > 1) plhs[1] = bhat;
    if (nlhs > 2) plhs[2] = B;
}
