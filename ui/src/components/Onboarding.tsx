import { Archive, Lock, Shield, Zap } from '../icons';

const features = [
  { Icon: Zap, title: 'Intelligent Recommendations', text: 'Every recommendation is earned through evidence — not guessed.' },
  { Icon: Shield, title: 'Nothing Permanently Deleted', text: 'Everything goes to the Recovery Vault first. Restore anytime.' },
  { Icon: Archive, title: 'Your Data Stays Local', text: 'No cloud. No account. No telemetry. Runs 100% offline.' },
  { Icon: Lock, title: 'Protected Items Are Sacred', text: 'System files, SSH keys, and keychains are never touched.' },
];

const promises = [
  'Delete files without your approval',
  'Use sudo or modify system files',
  'Send your data anywhere',
  'Auto-clean without confirmation',
];

export function Onboarding({ onComplete }: { onComplete: () => void }) {
  return (
    <div className="onboarding">
      <div className="onboarding-content">
        <div className="onboarding-logo">
          <div className="onboarding-icon">🛡️</div>
          <h1>Quorvane</h1>
          <p className="onboarding-tagline">Your Mac's Storage Advisor</p>
        </div>
        <div className="onboarding-features">
          {features.map(({ Icon, title, text }) => (
            <div className="onboarding-feature" key={title}>
              <Icon size={20} />
              <div>
                <h3>{title}</h3>
                <p>{text}</p>
              </div>
            </div>
          ))}
        </div>
        <div className="onboarding-promises">
          <h4>Quorvane will never:</h4>
          <ul>
            {promises.map((p) => (
              <li key={p}>{p}</li>
            ))}
          </ul>
        </div>
        <button className="onboarding-start-btn" onClick={onComplete}>
          Scan My Mac — Let's Go
        </button>
      </div>
    </div>
  );
}
