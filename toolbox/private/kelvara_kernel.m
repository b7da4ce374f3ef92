function K = kelvara_kernel(F, A, B, sqA, sqB)
%KELVARA_KERNEL  The kernel block between the rows of A and those of B.
%   K = kelvara_kernel(F, A, B) for the kernel of the factor F, on points
%   already centred by F.center; SQA and SQB, the rows' squared norms, may be
%   given when they are at hand (the 'rbf' kernel uses them).
if ~ischar(F.kernel)
  K = F.kernel(A, B);
  return;
end
switch F.kernel
  case 'linear'
    K = A * B';
  case 'rbf'
    if nargin < 5
      sqA = sum(A .^ 2, 2);
      sqB = sum(B .^ 2, 2);
    end
    K = bsxfun(@plus, sqA, sqB') - 2 * (A * B');
    K = exp(-max(K, 0) / (2 * F.sigma ^ 2));
  case 'poly'
    K = (A * B' + F.offset) .^ F.degree;
  otherwise
    error('kelvara:badModel', 'kelvara_kernel: unknown kernel ''%s''.', F.kernel);
end
end
