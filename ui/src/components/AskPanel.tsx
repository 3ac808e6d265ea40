import { useState } from 'react';
import { answerQuestion, NO_RESULT_ANSWER, suggestedQuestions } from '../ask';
import { MessageCircle } from '../icons';
import type { ArchiveCandidate, ScanResult } from '../types';

/** `projects`: what Smart Archive's search found, or null before one ran. */
export function AskPanel({ result, projects = null }: { result: ScanResult | null | undefined; projects?: ArchiveCandidate[] | null }) {
  const [question, setQuestion] = useState('');
  const [answer, setAnswer] = useState<string | null>(null);

  const ask = (text: string) => {
    if (!result) {
      setAnswer(NO_RESULT_ANSWER);
      return;
    }
    setQuestion(text);
    setAnswer(answerQuestion(text, result, projects));
  };
  const askField = () => {
    if (question.trim() !== '') ask(question);
  };

  return (
    <div className="ask-section">
      <div className="ask-header">
        <MessageCircle size={20} />
        <h3>Ask Quorvane</h3>
      </div>
      <div className="ask-suggestions">
        {suggestedQuestions.map((q) => (
          <button key={q} className="ask-suggestion" onClick={() => ask(q)}>
            {q}
          </button>
        ))}
      </div>
      <div className="ask-input-row">
        <input
          className="ask-input"
          type="text"
          placeholder="Ask anything about your computer..."
          value={question}
          onChange={(e) => setQuestion(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') askField();
          }}
        />
        <button className="ask-submit" onClick={askField}>
          Ask
        </button>
      </div>
      {answer !== null && (
        <div className="ask-answer">
          <p>{answer}</p>
        </div>
      )}
    </div>
  );
}
