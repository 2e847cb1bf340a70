// In a project of your own, import from 'validator-shuffle' through a bundler, or from the package's
// wasm/browser.mjs on a static server; this example sits inside the package's repository.
import {
  ComputeShuffledIndex,
  SHUFFLE_ROUNDS_MAINNET,
  computeProposerIndexElectra,
  computeSyncCommitteeIndicesElectra,
} from '../../wasm/browser.mjs';

const MAX_EFFECTIVE_BALANCE_ELECTRA = 2048e9; // Gwei
const EFFECTIVE_BALANCE_INCREMENT = 1e9; // Gwei
const SYNC_COMMITTEE_SIZE = 512;

const $ = (id) => document.getElementById(id);

function parseSeed(text) {
  const hex = text.trim().replace(/^0x/, '');
  if (!/^[0-9a-fA-F]{64}$/.test(hex)) throw new Error('The seed must be 64 hexadecimal digits.');
  return Uint8Array.from({ length: 32 }, (_, i) => parseInt(hex.slice(2 * i, 2 * i + 2), 16));
}

function compute() {
  $('error').textContent = '';
  try {
    const seed = parseSeed($('seed').value);
    const count = Number($('count').value);
    if (!Number.isInteger(count) || count < 1 || count > 4_000_000) throw new Error('Give between 1 and 4,000,000 validators.');
    const started = performance.now();
    const active = Uint32Array.from({ length: count }, (_, i) => i);
    // Effective balances in increments of 1 ETH, indexed by validator index.
    const balances = new Uint16Array(count).fill(32);
    const rounds = SHUFFLE_ROUNDS_MAINNET;
    const proposer = computeProposerIndexElectra(seed, active, balances, MAX_EFFECTIVE_BALANCE_ELECTRA, EFFECTIVE_BALANCE_INCREMENT, rounds);
    const committee = computeSyncCommitteeIndicesElectra(
      seed, active, balances, SYNC_COMMITTEE_SIZE, MAX_EFFECTIVE_BALANCE_ELECTRA, EFFECTIVE_BALANCE_INCREMENT, rounds,
    );
    const shuffler = new ComputeShuffledIndex(seed, count, rounds);
    const indices = [...new Set([0, 1, 2, 3, Math.floor(count / 2), count - 1])].filter((i) => i < count);
    $('proposer').textContent = String(proposer);
    $('committee').textContent = Array.from(committee).join(' ');
    $('positions').tBodies[0].replaceChildren(
      ...indices.map((index) => {
        const position = shuffler.get(index);
        const row = document.createElement('tr');
        row.dataset.index = String(index);
        row.dataset.position = String(position);
        row.innerHTML = `<td>${index}</td><td>${position}</td>`;
        return row;
      }),
    );
    $('timing').textContent = `${(performance.now() - started).toFixed(1)} ms`;
    document.body.dataset.state = 'computed';
  } catch (error) {
    $('error').textContent = error.message;
    document.body.dataset.state = 'ready';
  }
}

$('compute').addEventListener('click', () => {
  document.body.dataset.state = 'computing';
  compute();
});
$('compute').disabled = false;
document.body.dataset.state = 'ready';
